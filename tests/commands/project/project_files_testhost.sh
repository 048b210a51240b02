#!/usr/bin/env bash
# A project's whole round trip through quorvane-testhost over HTTP: a new project whose
# primary media is an embedded PNG, a stack of that image as a layer and a LUT effect reading
# a .cube file, saved, closed and loaded again. The load answers what get_current_project
# answers next, unzip accepts the archive, the .cube file travelled inside it and now comes
# from its extracted copy, and the render exported as PNG after the load equals the one
# exported before the save. The extracted files are gone once the host has exited cleanly;
# the leftovers of a killed host are removed when the next one starts.
set -euo pipefail
host_exe="$1"
out="$(mktemp -d)"
cleanup() {
  kill "${pid:-}" "${running_pid:-}" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$out"
}
trap cleanup EXIT
mkdir -p "$out/tmp" "$out/home" "$out/work"
export TMPDIR="$out/tmp" HOME="$out/home"
source "$(dirname "${BASH_SOURCE[0]}")/../../support/testhost_start.sh"

python3 - "$out/work" <<'EOF_PY'
import struct, sys, zlib
work = sys.argv[1]
w, h = 4, 3
rows = b"".join(b"\0" + bytes(v for x in range(w) for v in (40 * x + 10, 60 * y + 20, 90, 255))
                for y in range(h))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
       + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
open(f"{work}/photo.png", "wb").write(png)
# An inverting 2x2x2 table (red fastest).
lines = ["LUT_3D_SIZE 2"]
for b in (0, 1):
    for g in (0, 1):
        for r in (0, 1):
            lines.append(f"{1 - r} {1 - g} {1 - b}")
open(f"{work}/invert.cube", "w").write("\n".join(lines) + "\n")
EOF_PY

start_testhost "$host_exe" "$out"
python3 - "$base" "$token" "$out/work" <<'EOF_PY'
import json, os, subprocess, sys, urllib.request, urllib.error
base, token, work = sys.argv[1:4]
failures = []
def call(name, args, ok=True):
    req = urllib.request.Request(f"{base}/invoke/{name}", data=json.dumps(args).encode(),
                                 headers={"x-quorvane-token": token,
                                          "content-type": "application/json"})
    try:
        with urllib.request.urlopen(req) as r:
            body = r.read()
    except urllib.error.HTTPError as e:
        raise SystemExit(f"FAIL: {name} answered {e.code}: {e.read().decode(errors='replace')}")
    return body
def refused(name, args):
    req = urllib.request.Request(f"{base}/invoke/{name}", data=json.dumps(args).encode(),
                                 headers={"x-quorvane-token": token,
                                          "content-type": "application/json"})
    try:
        urllib.request.urlopen(req)
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()
    return 200, ""
def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)

check(refused("create_new_project", {}) == (400, "invalid args `name` for command "
      "`create_new_project`: command create_new_project missing required key name"),
      "create_new_project without a name")
check(refused("close_current_project", {"stagedAssetId": "asset-none"}) ==
      (400, "Staged image asset is missing"), "close with a staged id the store lacks")
created = json.loads(call("create_new_project", {"name": "Round trip"}))
check(json.loads(call("is_project_dirty", {})) is False, "a new project is clean")
photo = f"{work}/photo.png"
size = json.loads(call("load_and_store_image", {"path": photo}))
check(size == [4, 3], f"load_and_store_image answered {size}")
meta = json.loads(call("import_asset_path", {"path": photo}))
primary = json.loads(call("embed_media", {"path": photo}))
check(primary["referenceType"] == "embedded", f"embed_media: {primary.get('referenceType')}")
cube = f"{work}/invert.cube"
items = [
    {"kind": "effect", "id": "photo", "type": "image", "enabled": True, "order": 0,
     "parameters": {"assetId": meta["assetId"], "assetFilename": "photo.png",
                    "assetWidth": 4, "assetHeight": 3, "assetMime": "image/png"}},
    # The LUT layer stays disabled while this build has no LUT effect to render it; its
    # customPath travels all the same.
    {"kind": "effect", "id": "grade", "type": "lut", "enabled": False, "order": 1,
     "parameters": {"preset": "custom", "customPath": cube, "strength": 1.0}},
]
project = dict(created, media={"primary": primary}, items=items)

def render_png(stack, name):
    body = call("render_effect_stack", {"items": stack, "scale": 1})
    width, height = int.from_bytes(body[0:4], "little"), int.from_bytes(body[4:8], "little")
    pixels = body[18:]
    path = f"{work}/{name}.png"
    call("export_image", {"imageData": list(pixels), "width": width, "height": height,
                          "format": "png", "colorSpace": "srgb", "path": path})
    return open(path, "rb").read(), pixels

before_png, before_pixels = render_png(items, "before")
check(len(before_pixels) == 4 * 3 * 4, f"render size {len(before_pixels)}")

saved = json.loads(call("save_project", {"path": f"{work}/show", "project": project}))
check(saved == f"{work}/show.qvane", f"save_project answered {saved}")
check(json.loads(call("is_project_dirty", {})) is False, "a saved project is clean")
check(call("close_current_project", {}) == b"null", "close_current_project")
check(call("get_current_project", {}) == b"null", "no project after the close")

loaded = call("load_project", {"path": saved})
check(loaded == call("get_current_project", {}), "the load answers the current project")
doc = json.loads(loaded)
check(doc["media"]["primary"]["referenceType"] == "embedded", "media mode kept")
test = subprocess.run(["unzip", "-t", saved], capture_output=True, text=True)
check(test.returncode == 0, f"unzip -t: {test.stdout}{test.stderr}")
names = subprocess.run(["zipinfo", "-1", saved], capture_output=True, text=True).stdout.split()
cube_entries = [n for n in names if n.startswith("media/sources/") and n.endswith(".cube")]
check(len(cube_entries) == 1, f"entries {names}")
extracted = doc["items"][1]["parameters"]["customPath"]
check(extracted != cube and os.path.basename(extracted).startswith("quorvane-temp-"),
      f"customPath after the load: {extracted}")
check(os.path.exists(extracted) and open(extracted, "rb").read() == open(cube, "rb").read(),
      "the extracted .cube file holds the original bytes")
with open(f"{work}/extracted.txt", "w") as f:
    f.write(extracted)

after_png, after_pixels = render_png(doc["items"], "after")
check(after_pixels == before_pixels, "the render after the load equals the one before the save")
check(after_png == before_png, "the exported PNG files are equal")
sys.exit(1 if failures else 0)
EOF_PY

# A clean exit removes what this run extracted.
extracted="$(cat "$out/work/extracted.txt")"
kill -TERM "$pid"
wait "$pid" || true
pid=""
[ ! -e "$extracted" ] || { echo "FAIL: $extracted outlived the clean exit"; exit 1; }

# A killed run's leftovers go when the next host starts, while a host still running keeps
# its own.
load_in_host() {  # load_in_host DIR: starts a host in DIR, loads the project, prints its .cube copy
  mkdir -p "$1"
  start_testhost "$host_exe" "$1"
  echo "$pid" >"$1/pid"
  python3 - "$base" "$token" "$out/work/show.qvane" <<'EOF_PY'
import json, sys, urllib.request
base, token, path = sys.argv[1:4]
req = urllib.request.Request(f"{base}/invoke/load_project", data=json.dumps({"path": path}).encode(),
                             headers={"x-quorvane-token": token, "content-type": "application/json"})
print(json.loads(urllib.request.urlopen(req).read())["items"][1]["parameters"]["customPath"])
EOF_PY
}
gone() {  # gone PID: waits until the process (not a child of this shell) has ended
  local _
  for _ in $(seq 200); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.05; done
  return 1
}
running="$(load_in_host "$out/running")"
running_pid="$(cat "$out/running/pid")"
killed="$(load_in_host "$out/killed")"
# Checked before the kill: once it is killed, any host that starts (another test's too) may
# remove the killed run's files.
[ -e "$killed" ] && [ -e "$running" ] || { echo "FAIL: the loads extracted nothing"; exit 1; }
kill -KILL "$(cat "$out/killed/pid")"
gone "$(cat "$out/killed/pid")"
mkdir -p "$out/next"
start_testhost "$host_exe" "$out/next"
# The sweep runs right after the start line, so it is waited for.
for _ in $(seq 100); do [ -e "$killed" ] || break; sleep 0.05; done
[ ! -e "$killed" ] || { echo "FAIL: the next start kept the killed run's $killed"; exit 1; }
[ -e "$running" ] || { echo "FAIL: the next start deleted $running of a running host"; exit 1; }
kill -TERM "$running_pid"
gone "$running_pid" || { echo "FAIL: the running host did not exit"; exit 1; }
[ ! -e "$running" ] || { echo "FAIL: $running outlived its host's clean exit"; exit 1; }
echo "project files through the test host: ok"
