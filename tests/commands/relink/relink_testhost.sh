#!/usr/bin/env bash
# Examples, recent files and a relinked canvas image through quorvane-testhost over HTTP.
# The example gallery lists eleven examples with thumbnails and "car-fire-at-night" loads
# with its five PNG assets in the store. A project saved in "filepath" mode, its primary
# image recorded with its checksum, is added to the recent files and listed first. Then the
# image is moved away: the inspection reports it unavailable, the image check with the saved
# checksum accepts the moved file and refuses another picture, and the commit makes the
# moved file the canvas, as the canvas histogram (read from the canvas source) then shows.
# A step whose command this build does not have yet is reported as skipped with the helper
# it waits for.
set -euo pipefail
host_exe="$1"
out="$(mktemp -d)"
cleanup() {
  kill "${pid:-}" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$out"
}
trap cleanup EXIT
mkdir -p "$out/tmp" "$out/home" "$out/work" "$out/data" "$out/cache"
export TMPDIR="$out/tmp" HOME="$out/home" XDG_DATA_HOME="$out/data" XDG_CACHE_HOME="$out/cache"
source "$(dirname "${BASH_SOURCE[0]}")/../../support/testhost_start.sh"

python3 - "$out/work" <<'EOF_PY'
import struct, sys, zlib
work = sys.argv[1]
def png(w, h, colour):
    rows = b"".join(b"\0" + bytes(v for x in range(w) for v in colour(x, y)) for y in range(h))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
open(f"{work}/photo.png", "wb").write(png(4, 3, lambda x, y: (40 * x + 10, 60 * y + 20, 90, 255)))
open(f"{work}/other.png", "wb").write(png(4, 3, lambda x, y: (200, 10 * x, 30 * y, 255)))
EOF_PY

start_testhost "$host_exe" "$out"
python3 - "$base" "$token" "$out/work" <<'EOF_PY'
import hashlib, json, os, sys, urllib.request, urllib.error
base, token, work = sys.argv[1:4]
failures = []
WAITING = " is not available in this build"
def invoke(name, args):
    req = urllib.request.Request(f"{base}/invoke/{name}", data=json.dumps(args).encode(),
                                 headers={"x-quorvane-token": token,
                                          "content-type": "application/json"})
    try:
        with urllib.request.urlopen(req) as r:
            return 200, r.headers.get("content-type"), r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.headers.get("content-type"), e.read()
def call(name, args):
    code, _, body = invoke(name, args)
    if code != 200:
        raise SystemExit(f"FAIL: {name} answered {code}: {body.decode(errors='replace')}")
    return body
def waiting(name, args, helper):
    """The command's answer, or None (after a skip notice) when this build lacks it."""
    code, _, body = invoke(name, args)
    if code == 400 and body.decode(errors="replace").endswith(WAITING):
        print(f"skipped: {name} waits for {helper}")
        return None
    if code != 200:
        raise SystemExit(f"FAIL: {name} answered {code}: {body.decode(errors='replace')}")
    return body
def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)

# The example gallery and one example's load.
examples = waiting("get_example_projects", {}, "RX (example projects)")
if examples is not None:
    examples = json.loads(examples)
    check(len(examples) == 11, f"{len(examples)} examples")
    check(all(e.get("thumbnail", "").startswith("data:image/") for e in examples),
          "every example has a thumbnail")
    doc = json.loads(call("load_example_project", {"id": "car-fire-at-night"}))
    ids = sorted({i["parameters"]["assetId"] for i in doc["items"]
                  if isinstance(i.get("parameters"), dict) and "assetId" in i["parameters"]})
    metas = [json.loads(call("get_asset_meta", {"assetId": a})) for a in ids]
    pngs = [m for m in metas if m and m.get("mime") == "image/png"]
    check(len(pngs) == 5, f"car-fire-at-night's PNG assets in the store: {metas}")

# A project in "filepath" mode whose primary image carries its checksum.
photo = f"{work}/photo.png"
created = json.loads(call("create_new_project", {"name": "Relink"}))
check(json.loads(call("load_and_store_image", {"path": photo})) == [4, 3], "the photo loads")
primary = json.loads(call("create_filepath_media_asset",
                          {"path": photo, "projectPath": None, "useRelative": False}))
checksum = hashlib.md5(open(photo, "rb").read()).hexdigest()
check(primary.get("checksum") == checksum, f"primary checksum {primary.get('checksum')}")
project = dict(created, media={"primary": primary}, items=[])
saved = json.loads(call("save_project", {"path": f"{work}/relink", "project": project}))

recent = waiting("add_recent_project", {"path": saved}, "RS (recent files)")
if recent is not None:
    listed = json.loads(call("get_recent_files", {}))
    check(listed and listed[0]["path"] == saved and listed[0]["kind"] == "project",
          f"the saved project is first among the recent files: {listed[:1]}")

# The image moves away; the project still names its old path.
moved = f"{work}/moved/photo.png"
os.makedirs(os.path.dirname(moved))
os.rename(photo, moved)
doc = json.loads(call("load_project", {"path": saved}))
inspected = json.loads(call("inspect_project_media_paths", {"paths": [doc["media"]["primary"]["path"]]}))
check(inspected == [{"path": photo, "available": False,
                     "error": "Cannot access media file: No such file or directory (os error 2)"}],
      f"inspection of the moved image: {inspected}")
accepted = json.loads(call("validate_project_relink",
                           {"path": moved, "kind": "image", "checksum": checksum.upper()}))
check(accepted == {"path": moved, "filename": "photo.png", "width": 4, "height": 3},
      f"the moved file is accepted: {accepted}")
code, _, body = invoke("validate_project_relink",
                       {"path": f"{work}/other.png", "kind": "image", "checksum": checksum})
check((code, body.decode()) == (400, "This file does not match the saved source checksum. "
                                     "Choose the original media file"),
      f"another picture is refused: {code} {body!r}")

code, _, body = invoke("validate_project_relink", {"path": moved, "kind": "movie"})
check((code, body.decode()) == (400, "invalid args `kind` for command `validate_project_relink`: "
                                     "unknown variant `movie`, expected one of `video`, `audio`, "
                                     "`image`, `lut`"), f"an unknown kind: {code} {body!r}")

# The canvas before the relink: blank. The stack renderer draws layers over the canvas's
# background; the canvas source itself is what the histogram reads while nothing has been
# rendered.
call("create_blank_canvas", {"width": 4, "height": 3, "colorSpace": "srgb"})
def canvas_histogram():
    h = json.loads(call("compute_canvas_histogram", {}))
    check(h["sourceFallback"] is True and (h["width"], h["height"]) == (4, 3),
          f"the histogram reads the canvas source: {h['sourceFallback']} {h['width']}x{h['height']}")
    return [h["red"], h["green"], h["blue"]]
def histogram_of(pixels):
    counts = [[0] * 256 for _ in range(3)]
    for i in range(0, len(pixels), 4):
        for c in range(3):
            counts[c][pixels[i + c]] += 1
    return counts
blank = canvas_histogram()
code, ctype, preview = invoke("read_project_relink_image", {"path": moved})
check(code == 200 and ctype == "application/octet-stream" and preview[:9] ==
      bytes([4, 0, 0, 0, 3, 0, 0, 0, 1]), f"preview answer {code} {ctype} {preview[:9]!r}")
code, ctype, committed = invoke("commit_project_relink_image", {"path": moved, "projectId": doc["id"]})
check(code == 200 and ctype == "application/octet-stream", f"commit answered {code} {committed[:80]!r}")
check(committed[:9] == bytes([4, 0, 0, 0, 3, 0, 0, 0, 0]), f"commit header {committed[:9]!r}")
check(committed[9:] != preview[9:], "the sRGB canvas holds converted pixels")
shown = canvas_histogram()
check(shown != blank and shown == histogram_of(committed[9:]),
      "the canvas now holds the relinked image")
code, _, body = invoke("commit_project_relink_image", {"path": moved, "projectId": "project-other"})
check((code, body.decode()) == (400, "The project changed while relinking. Choose the source again"),
      f"a commit for another project: {code} {body!r}")
sys.exit(1 if failures else 0)
EOF_PY
echo "relink through the test host: ok"
