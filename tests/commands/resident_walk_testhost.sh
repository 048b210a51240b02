#!/usr/bin/env bash
# The GPU-resident walk through quorvane-testhost on the software Vulkan driver: a stack of an
# imported photo, an image correction (brightness and contrast) and an invert renders with
# only the image layer on the CPU (the render-path diagnostics of a probed render), and its
# pixels equal the CPU walk's (residency switched off) within one step per channel.
set -euo pipefail
host_exe="$1"
out="$(mktemp -d)"
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$out"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/../support/testhost_start.sh"
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
icd="$repo/build/lavapipe/lvp_icd.json"
if [ ! -f "$icd" ]; then echo "the software Vulkan driver is missing: $icd"; exit 1; fi
unset QUORVANE_DISABLE_GPU
VK_ICD_FILENAMES="$icd" VK_DRIVER_FILES="$icd" QV_TESTHOST_GPU_READBACK_WAIT_SECONDS=300 \
  LSAN_OPTIONS="$(software_gpu_lsan_options "$repo")${LSAN_OPTIONS:+:$LSAN_OPTIONS}" \
  start_testhost "$host_exe" "$out"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

call() {
  curl -sS -o "$3" -w '%{http_code}' -H "x-quorvane-token: $token" \
    -H 'content-type: application/json' --data "$2" "$base/invoke/$1"
}

ffmpeg -v error -f lavfi -i "gradients=s=64x48:c0=0xb06048:c1=0x60a070:c2=0x5868b0:n=3:x0=0:y0=0:x1=63:y1=47:seed=3" \
  -vf "format=rgb24,drawbox=x=0:y=0:w=16:h=16:color=gray:t=fill" -frames:v 1 -y "$out/photo.png"
status="$(call create_blank_project '{"width":64,"height":48,"colorSpace":"srgb"}' "$out/load")"
[ "$status" = 200 ] || fail "create_blank_project $status $(cat "$out/load")"
status="$(call import_asset_path "{\"path\":\"$out/photo.png\"}" "$out/asset")"
[ "$status" = 200 ] || fail "import_asset_path $status $(cat "$out/asset")"
asset="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["assetId"])' "$out/asset")"
items='[{"kind":"effect","id":"photo","type":"image","enabled":true,"order":0,"parameters":{"assetId":"'"$asset"'","assetFilename":"photo.png","assetWidth":64,"assetHeight":48,"assetMime":"image/png"}},'
items+='{"kind":"effect","id":"bc","type":"image_correction","enabled":true,"order":1,"parameters":{"brightnessContrast":{"brightness":25,"contrast":40}}},'
items+='{"kind":"effect","id":"inv","type":"filter","enabled":true,"order":2,"parameters":{"effectType":"invert"}}]'

status="$(call render_effect_stack "{\"items\":$items,\"scale\":1,\"benchmarkProbeId\":\"resident\"}" "$out/resident")"
[ "$status" = 200 ] || fail "resident render $status $(head -c 300 "$out/resident")"
status="$(call take_render_path_diagnostics '{"probeId":"resident"}' "$out/diagnostics")"
[ "$status" = 200 ] || fail "diagnostics $status $(cat "$out/diagnostics")"
python3 - "$out/diagnostics" <<'EOF_PY' || fail "resident diagnostics: $(cat "$out/diagnostics")"
import json, sys
d = json.load(open(sys.argv[1]))
assert d["walker"] == "gpuResident", d["walker"]
paths = {e["effectId"]: e["path"] for e in d["effects"]}
assert paths == {"photo": "cpuBytes", "bc": "gpuResident", "inv": "gpuResident"}, paths
# The image layer is the one effect on the CPU, uploaded once; nothing is read back between.
assert d["cpuFallbacks"] == 1 and d["cpuToGpuLayerTransitions"] == 1, d
assert d["gpuToCpuIntermediateTransitions"] == 0, d
EOF_PY

status="$(call set_gpu_residency '{"enabled":false}' "$out/switch")"
[ "$status" = 200 ] || fail "set_gpu_residency $status $(cat "$out/switch")"
status="$(call render_effect_stack "{\"items\":$items,\"scale\":1,\"benchmarkProbeId\":\"cpu\"}" "$out/cpu")"
[ "$status" = 200 ] || fail "cpu render $status $(head -c 300 "$out/cpu")"
status="$(call take_render_path_diagnostics '{"probeId":"cpu"}' "$out/diagnostics")"
grep -q '"walker":"cpu"' "$out/diagnostics" || fail "cpu diagnostics: $(cat "$out/diagnostics")"

# Both answers: the 18-byte header, then 64 x 48 RGBA pixels.
python3 - "$out/resident" "$out/cpu" <<'EOF_PY' || fail "the resident frame differs from the CPU walk's"
import sys
a = open(sys.argv[1], "rb").read()[18:]
b = open(sys.argv[2], "rb").read()[18:]
assert len(a) == len(b) == 64 * 48 * 4, (len(a), len(b))
worst = max(abs(x - y) for x, y in zip(a, b))
assert worst <= 1, f"largest difference {worst}"
assert len(set(a[0::4])) > 8, "the frame shows no photo"
EOF_PY
[ "$failures" -eq 0 ] && echo "resident walk through the test host: all checks passed"
exit "$failures"
