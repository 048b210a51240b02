#!/usr/bin/env bash
# The recent-files commands through quorvane-testhost over HTTP, with the store in the
# app-data folder of $XDG_DATA_HOME: a damaged store file is kept aside at the first use, an
# image and a project archive are added (the project's thumbnail made from its primary
# image), the list survives a restart of the host, and remove and clear rewrite the file.
set -euo pipefail
host_exe="$1"
out="$(mktemp -d)"
cleanup() {
  kill "${pid:-}" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$out"
}
trap cleanup EXIT
mkdir -p "$out/tmp" "$out/home" "$out/work" "$out/data/com.quorvane.editor" "$out/second"
export TMPDIR="$out/tmp" HOME="$out/home" XDG_DATA_HOME="$out/data"
store="$out/data/com.quorvane.editor/recent-files.json"
printf '{ not json' > "$store"
source "$(dirname "${BASH_SOURCE[0]}")/../../support/testhost_start.sh"

python3 - "$out/work" <<'EOF_PY'
import json, struct, sys, zipfile, zlib
work = sys.argv[1]
w, h = 40, 20
rows = b"".join(b"\0" + bytes(v for x in range(w) for v in (6 * x, 12 * y, 90, 255)) for y in range(h))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
       + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
open(f"{work}/photo.png", "wb").write(png)
doc = {"version": "1", "id": "p", "name": "demo", "createdAt": "", "updatedAt": "",
       "media": {"primary": {"type": "image", "referenceType": "filepath",
                             "path": f"{work}/photo.png", "filename": "photo.png",
                             "mimeType": "image/png",
                             "dimensions": {"width": 640, "height": 320}}},
       "canvas": {}, "items": [], "animation": {"enabled": False}}
with zipfile.ZipFile(f"{work}/work.qvane", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("manifest.json", json.dumps(doc))
EOF_PY

check() {  # check BASE TOKEN STEP: the calls of one step, in a host already started
  python3 - "$1" "$2" "$out/work" "$store" "$3" <<'EOF_PY'
import glob, json, os, sys, urllib.request, urllib.error
base, token, work, store, step = sys.argv[1:6]
def call(name, args, status=200):
    req = urllib.request.Request(f"{base}/invoke/{name}", data=json.dumps(args).encode(),
                                 headers={"x-quorvane-token": token,
                                          "content-type": "application/json"})
    try:
        with urllib.request.urlopen(req) as r:
            code, body = r.status, r.read().decode()
    except urllib.error.HTTPError as e:
        code, body = e.code, e.read().decode()
    if code != status:
        raise SystemExit(f"FAIL: {name} {args} answered {code}: {body}")
    return body
def expect(cond, what):
    if not cond:
        raise SystemExit(f"FAIL: {what}")
png, archive = f"{work}/photo.png", f"{work}/work.qvane"
if step == "first":
    expect(json.loads(call("get_recent_files", {})) == [], "a damaged store reads as empty")
    kept = glob.glob(store + ".unreadable-*")
    expect(len(kept) == 1 and open(kept[0]).read() == "{ not json", f"kept aside: {kept}")
    expect(call("add_recent_file", {"path": png, "width": 40, "height": 20}) == "null", "add image")
    expect(call("add_recent_project", {"path": archive, "thumbnail": None}) == "null", "add project")
    call("add_recent_file", {"path": png, "height": 20}, status=400)
    missing = call("add_recent_project", {"path": f"{work}/gone.qvane"}, status=400)
    expect(missing == "Failed to read project: No such file or directory", missing)
if step in ("first", "second"):
    text = call("get_recent_files", {})
    entries = json.loads(text)
    expect([e["path"] for e in entries] == [archive, png], f"order: {text[:200]}")
    expect(list(entries[0]) == ["path", "name", "thumbnail", "last_opened", "width", "height",
                                "kind"], f"member order: {list(entries[0])}")
    project, image = entries
    expect((project["name"], project["kind"], project["width"], project["height"]) ==
           ("work.qvane", "project", 640, 320), f"project entry {project['name']}")
    expect(project["thumbnail"].startswith("data:image/jpeg;base64,"), "project thumbnail")
    expect((image["name"], image["kind"], image["width"]) == ("photo.png", "image", 40), "image")
    stored = json.load(open(store))
    expect([e["path"] for e in stored["recent_files"]] == [archive, png], "stored list")
if step == "second":
    call("remove_recent_file", {"path": png})
    expect([e["path"] for e in json.load(open(store))["recent_files"]] == [archive], "removed")
    call("clear_recent_files", {})
    expect(json.load(open(store)) == {"recent_files": []}, "cleared")
EOF_PY
}

start_testhost "$host_exe" "$out"
check "$base" "$token" first
kill -TERM "$pid"
wait "$pid" || true
start_testhost "$host_exe" "$out/second"
check "$base" "$token" second
echo "recent files through the test host: ok"
