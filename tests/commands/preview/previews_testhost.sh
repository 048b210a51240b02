#!/usr/bin/env bash
# The preview commands through quorvane-testhost over HTTP, with the cache folder in a folder
# of the test's own and Debian's FFmpeg: the catalogue lists the 150 effect previews and the
# built-in presets; the effect preview of "filter__gaussian_blur" is a 512 x 512 animated
# WebP of 20 frames; a built-in preset's preview answered twice is the same, the second time
# from the cache file, and `force` renders a fresh file in its place; the 48 frames of an
# animated built-in preset are not all one picture. A second host on the software Vulkan
# driver answers "generative__plasma" (a GPU pattern) as a one-frame WebP, and renders the
# thumbnails of the built-in presets with a pattern generator and with a 3D scene, neither of
# them one flat colour.
set -euo pipefail
host_exe="$1"
out="$(mktemp -d)"
cleanup() {
  kill "${pid:-}" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$out"
}
trap cleanup EXIT
mkdir -p "$out/tmp" "$out/home" "$out/data" "$out/cache"
export TMPDIR="$out/tmp" HOME="$out/home" XDG_DATA_HOME="$out/data" XDG_CACHE_HOME="$out/cache"
export QUORVANE_DISABLE_GPU=1
source "$(dirname "${BASH_SOURCE[0]}")/../../support/testhost_start.sh"
start_testhost "$host_exe" "$out"
python3 - "$base" "$token" "$out" <<'EOF_PY'
import base64, json, os, subprocess, sys, urllib.request, urllib.error
base, token, out = sys.argv[1:4]
def post(name, args):
    req = urllib.request.Request(f"{base}/invoke/{name}", data=json.dumps(args).encode(),
                                 headers={"x-quorvane-token": token,
                                          "content-type": "application/json"})
    try:
        with urllib.request.urlopen(req, timeout=240) as r:
            return r.status, r.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()
def call(name, args):
    status, body = post(name, args)
    if status != 200:
        raise SystemExit(f"FAIL: {name} answered {status}: {body}")
    return json.loads(body)
def webp_info(data):
    path = os.path.join(out, "probe.webp")
    open(path, "wb").write(data)
    return subprocess.run(["/usr/bin/webpmux", "-info", path], capture_output=True,
                          text=True).stdout

catalogue = call("get_preview_catalog", {})
assert len(catalogue["effects"]) == 150, len(catalogue["effects"])
assert catalogue["effects"][0] == "anisotropic_kuwahara"
presets = catalogue["presets"]
assert len(presets) == 41 and presets[0]["id"].startswith("builtin-"), presets[:2]

status, body = post("generate_catalog_preview", {"kind": "Effect", "id": "filter__blur"})
assert (status, body) == (400, "Unknown preview kind"), (status, body)
status, body = post("generate_catalog_preview", {"kind": "effect", "id": "swirl"})
assert (status, body) == (400, "Unknown effect preview"), (status, body)

blur = call("generate_catalog_preview", {"kind": "effect", "id": "filter__gaussian_blur"})
assert blur["mimeType"] == "image/webp"
data = base64.b64decode(blur["data"])
assert data[:4] == b"RIFF" and data[8:12] == b"WEBP", data[:12]
info = webp_info(data)
assert "Canvas size: 512 x 512" in info and "Number of frames: 20" in info, info

# A built-in still preset whose stack renders here; its preview is cached, then forced.
cache = os.path.join(out, "cache", "com.quorvane.editor", "previews", "v4")
chosen = None
for p in presets:
    status, body = post("generate_preset_preview", {"presetId": p["id"]})
    if status == 200:
        chosen, first = p["id"], json.loads(body)
        break
assert chosen, "no built-in preset preview rendered"
assert first.startswith("data:image/webp;base64,"), first[:40]
cached_file = os.path.join(cache, chosen + ".webp")
assert open(cached_file, "rb").read() == base64.b64decode(first[23:])
os.utime(cached_file, (1, 1))
second = call("generate_preset_preview", {"presetId": chosen, "force": None})
assert second == first and os.stat(cached_file).st_mtime == 1, "second answer not from the cache"
forced = call("generate_preset_preview", {"presetId": chosen, "force": True})
assert forced.startswith("data:image/webp;base64,")
assert os.stat(cached_file).st_mtime > 1, "force did not write a fresh file"

# An animated built-in preset moves: its frames are not all the same picture.
def frames_of(data, name):
    path = os.path.join(out, name + ".webp")
    open(path, "wb").write(data)
    rows = [l.split() for l in webp_info(data).splitlines() if l.strip()[:1].isdigit() and ":" in l]
    pictures = []
    for i, row in enumerate(rows):
        frame, pgm = os.path.join(out, f"{name}-{i}.webp"), os.path.join(out, f"{name}-{i}.pgm")
        subprocess.run(["/usr/bin/webpmux", "-get", "frame", str(i + 1), path, "-o", frame], check=True,
                       capture_output=True)
        subprocess.run(["/usr/bin/dwebp", frame, "-pgm", "-o", pgm], check=True, capture_output=True)
        pictures.append(open(pgm, "rb").read())
    return pictures
bob = call("generate_preset_preview", {"presetId": "builtin-handheld-bob-zoom"})
bob_data = base64.b64decode(bob[23:])
info = webp_info(bob_data)
assert "Number of frames: 48" in info, info
pictures = frames_of(bob_data, "bob")
assert len(pictures) == 48 and len(set(pictures)) > 1, "the animated preset's frames never change"

assert not [f for f in os.listdir(os.path.join(out, "tmp")) if f.startswith("quorvane_preview_")]
print("previews through the test host: all checks passed (preset " + chosen + ")")
EOF_PY
kill "$pid"
wait "$pid" 2>/dev/null || true

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
icd="$repo/build/lavapipe/lvp_icd.json"
if [ ! -f "$icd" ]; then echo "the software Vulkan driver is missing: $icd"; exit 1; fi
mkdir -p "$out/gpu"
unset QUORVANE_DISABLE_GPU
VK_ICD_FILENAMES="$icd" VK_DRIVER_FILES="$icd" QV_TESTHOST_GPU_READBACK_WAIT_SECONDS=300 \
  LSAN_OPTIONS="$(software_gpu_lsan_options "$repo")${LSAN_OPTIONS:+:$LSAN_OPTIONS}" \
  start_testhost "$host_exe" "$out/gpu"
python3 - "$base" "$token" "$out" <<'EOF_PY'
import base64, json, os, subprocess, sys, urllib.error, urllib.request
base, token, out = sys.argv[1:4]
req = urllib.request.Request(f"{base}/invoke/generate_catalog_preview",
                             data=json.dumps({"kind": "effect", "id": "generative__plasma"}).encode(),
                             headers={"x-quorvane-token": token, "content-type": "application/json"})
data = base64.b64decode(json.loads(urllib.request.urlopen(req, timeout=240).read())["data"])
assert data[:4] == b"RIFF" and data[8:12] == b"WEBP" and b"ANIM" not in data, data[:40]
path = os.path.join(out, "plasma.webp")
open(path, "wb").write(data)
info = subprocess.run(["/usr/bin/webpmux", "-info", path], capture_output=True, text=True).stdout
assert "Canvas size: 512 x 512" in info and "Number of frames" not in info, info
print("generative__plasma on the software Vulkan driver: a one-frame WebP")

# The built-in presets with a pattern generator and a 3D scene render, and show more than one
# flat colour.
for preset in ("builtin-retro-text", "builtin-led-screen"):
    req = urllib.request.Request(f"{base}/invoke/generate_preset_preview",
                                 data=json.dumps({"presetId": preset, "thumbnail": True}).encode(),
                                 headers={"x-quorvane-token": token, "content-type": "application/json"})
    try:
        answer = json.loads(urllib.request.urlopen(req, timeout=240).read())
    except urllib.error.HTTPError as e:
        raise SystemExit(f"FAIL: {preset} answered {e.code}: {e.read().decode()}")
    path, pgm = os.path.join(out, preset + ".webp"), os.path.join(out, preset + ".pgm")
    open(path, "wb").write(base64.b64decode(answer[23:]))
    subprocess.run(["/usr/bin/dwebp", path, "-pgm", "-o", pgm], check=True, capture_output=True)
    raw = open(pgm, "rb").read()
    _, size, _, rest = raw.split(b"\n", 3)
    width, height = map(int, size.split())
    luma = rest[: width * (height * 2 // 3)]
    assert max(luma) - min(luma) > 16, f"{preset}: one flat colour ({min(luma)}..{max(luma)})"
    print(f"{preset} on the software Vulkan driver: brightness {min(luma)}..{max(luma)}")
EOF_PY
