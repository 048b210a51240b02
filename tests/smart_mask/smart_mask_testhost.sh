#!/usr/bin/env bash
# Smart masks end to end through quorvane-testhost, with the tiny stand-in models installed in
# the host's own resource folder (a link of the executable in a scratch folder, models/ beside
# it): the status answers available; smart_mask_generate on a PNG answers an asset; a stack of
# that image and a smart_mask cutout with the asset renders with alpha equal to the model's
# matte (the image's red channel); smart_mask_sam_prepare then smart_mask_sam_predict answer
# an asset under the request's assetCacheKey.
set -euo pipefail
host_exe="$1"
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
out="$(mktemp -d)"
trap 'kill "${pid:-}" 2>/dev/null || true; wait "${pid:-}" 2>/dev/null || true; [ -n "${QV_KEEP:-}" ] || rm -rf "$out"' EXIT
source "$repo/tests/support/testhost_start.sh"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The resource folder: the executable's folder holds models/ (a hard link keeps the large
# binary in one copy; a copy when the scratch folder is on another file system).
mkdir -p "$out/host"
ln "$host_exe" "$out/host/quorvane-testhost" 2>/dev/null || cp "$host_exe" "$out/host/quorvane-testhost"
/usr/bin/python3 "$repo/tools/smart_mask_models/make_test_models.py" "$out/host"
start_testhost "$out/host/quorvane-testhost" "$out"

call() {  # call NAME JSON OUT -> the status; the body in OUT
  curl -sS -o "$3" -w '%{http_code}' -H "x-quorvane-token: $token" \
    -H 'content-type: application/json' --data "$2" "$base/invoke/$1"
}
json_at() {  # json_at FILE KEY... -> the member's value
  python3 -c 'import json,sys
v = json.load(open(sys.argv[1]))
for k in sys.argv[2:]: v = v[k]
print(v if not isinstance(v, bool) else str(v).lower())' "$@"
}

# An 8 x 8 opaque PNG, the model's input size (so neither side of the model resamples): red
# 255 in the left three columns and on the diagonal, 0 elsewhere; green and blue vary.
/usr/bin/python3 - "$out/photo.png" <<'EOF_PY'
import struct, sys, zlib
rows = b""
for y in range(8):
    rows += b"\0" + b"".join(bytes([255 if (x < 3 or x == y) else 0, 40 * x % 256, 30 * y, 255])
                            for x in range(8))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 8, 8, 8, 6, 0, 0, 0))
       + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
open(sys.argv[1], "wb").write(png)
EOF_PY
image_b64="$(base64 -w0 "$out/photo.png")"

status="$(call smart_mask_status '{}' "$out/status")"
[ "$status" = 200 ] && [ "$(json_at "$out/status" available)" = true ] \
  && [ "$(json_at "$out/status" modelPath)" = "$out/host/models/birefnet/matte.onnx" ] \
  && [ "$(json_at "$out/status" message)" = None ] || fail "smart_mask_status $status $(cat "$out/status")"
status="$(call smart_mask_sam_status '{}' "$out/sam_status")"
[ "$status" = 200 ] && [ "$(json_at "$out/sam_status" available)" = true ] \
  || fail "smart_mask_sam_status $status $(cat "$out/sam_status")"

status="$(call smart_mask_generate "{\"request\":{\"modelId\":\"birefnet-lite-v1\",\"imageB64\":\"$image_b64\",\"cacheKey\":\"e2e\",\"requestId\":41}}" "$out/matte")"
[ "$status" = 200 ] || fail "smart_mask_generate $status $(cat "$out/matte")"
matte="$(json_at "$out/matte" assetId)"
[ "$matte" = "$(json_at "$out/matte" assetMeta assetId)" ] && [ "$(json_at "$out/matte" cacheKey)" = e2e ] \
  || fail "generate answer $(cat "$out/matte")"

status="$(call create_blank_project '{"width":8,"height":8,"colorSpace":"srgb"}' "$out/project")"
[ "$status" = 200 ] || fail "create_blank_project $status $(cat "$out/project")"
status="$(call import_asset_path "{\"path\":\"$out/photo.png\"}" "$out/asset")"
[ "$status" = 200 ] || fail "import_asset_path $status $(cat "$out/asset")"
photo="$(json_at "$out/asset" assetId)"
items='[{"kind":"effect","id":"photo","type":"image","enabled":true,"order":0,"parameters":{"assetId":"'"$photo"'","assetFilename":"photo.png","assetWidth":8,"assetHeight":8,"assetMime":"image/png"}},'
items+='{"kind":"effect","id":"mask","type":"smart_mask","enabled":true,"order":1,"parameters":{"assetId":"'"$matte"'","mode":"cutout","featherPx":0,"cleanupRadiusPx":0}}]'
status="$(call render_effect_stack "{\"items\":$items,\"scale\":1}" "$out/render")"
[ "$status" = 200 ] || fail "render_effect_stack $status $(head -c 300 "$out/render")"
/usr/bin/python3 - "$out/render" <<'EOF_PY' || fail "cutout alpha"
import sys
body = open(sys.argv[1], "rb").read()
pixels = body[18:]
assert len(pixels) == 8 * 8 * 4, len(pixels)
for y in range(8):
    for x in range(8):
        want = 255 if (x < 3 or x == y) else 0
        alpha = pixels[(y * 8 + x) * 4 + 3]
        assert abs(alpha - want) <= 1, (x, y, alpha, want)
EOF_PY

status="$(call smart_mask_sam_prepare "{\"request\":[\"efficientsam-ti-v1\",\"$image_b64\",\"img-1\"]}" "$out/prepared")"
[ "$status" = 200 ] && [ "$(json_at "$out/prepared" width)" = 8 ] && [ "$(json_at "$out/prepared" sourceHeight)" = 8 ] \
  || fail "smart_mask_sam_prepare $status $(cat "$out/prepared")"
status="$(call smart_mask_sam_predict '{"request":{"modelId":"efficientsam-ti-v1","cacheKey":"img-1","assetCacheKey":"pin-matte","prompts":[{"id":"p1","op":"add","x":0.1,"y":0.5}],"requestId":42}}' "$out/predicted")"
[ "$status" = 200 ] && [ "$(json_at "$out/predicted" cacheKey)" = pin-matte ] \
  && [ "$(json_at "$out/predicted" assetId)" = "$(json_at "$out/predicted" assetMeta assetId)" ] \
  || fail "smart_mask_sam_predict $status $(cat "$out/predicted")"
status="$(call cancel_smart_mask_request '{"requestId":42}' "$out/cancel")"
[ "$status" = 200 ] && [ "$(cat "$out/cancel")" = false ] || fail "cancel after the end: $(cat "$out/cancel")"

[ "$failures" -eq 0 ] && echo "all smart mask end-to-end checks passed"
exit "$failures"
