#!/usr/bin/env bash
# Exports through quorvane-testhost under a file-size limit (ulimit -f), the way a write
# reaches the end of a full disk: a still image larger than the limit, an animation whose
# kept frames are larger, and one whose video is larger. Each fails with its error, leaves
# no file (no partial still, no hidden temporary video, no frames folder once discarded), and
# the host keeps serving: an export that fits is then written whole (checked with ffprobe).
set -euo pipefail
host_exe="$1"
out="$(mktemp -d)"
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; [ -n "${KEEP_OUT:-}" ] || rm -rf "$out"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/../../support/testhost_start.sh"

limit_kb=256
# A home, temp root and log folder of its own: a long shared log already past the limit must
# not be what the host first writes to.
mkdir -p "$out/home" "$out/tmp" "$out/dest"
chmod 700 "$out/tmp"
cat >"$out/limited-host" <<EOF
#!/usr/bin/env bash
ulimit -f $limit_kb
export HOME="$out/home" XDG_DATA_HOME="$out/home/data" XDG_CACHE_HOME="$out/home/cache" \
  XDG_CONFIG_HOME="$out/home/config" XDG_STATE_HOME="$out/home/state" TMPDIR="$out/tmp"
exec "$host_exe" "\$@"
EOF
chmod +x "$out/limited-host"
start_testhost "$out/limited-host" "$out"
for _ in $(seq 400); do grep -q 'ffmpeg encoder probe complete' "$out/stdout" && break; sleep 0.05; done
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# call NAME BODY-FILE ANSWER-FILE: the HTTP status of the command.
call() {
  curl -sS -o "$3" -w '%{http_code}' -H "x-quorvane-token: $token" \
    -H 'content-type: application/json' --data-binary "@$2" "$base/invoke/$1" || true
}
alive() {
  kill -0 "$pid" 2>/dev/null || { fail "the host ended after $1 ($(tail -c 300 "$out/stdout"))"; return 1; }
}
dest_empty() {
  local left
  left="$(ls -A "$out/dest")"
  [ -z "$left" ] || fail "$1 left files behind: $left"
}
frames_folders() { find "$out/tmp" -mindepth 2 -maxdepth 2 -name 'quorvane_animation_*' | wc -l; }

# A still of 400 x 300 as BMP: 360 000 bytes of pixels, past the 256 KiB limit.
python3 - "$out/still.json" "$out/dest/still.bmp" <<'PY'
import json, sys
w, h = 400, 300
data = [(i * 37) % 256 for i in range(w * h * 4)]
json.dump({"imageData": data, "width": w, "height": h, "colorSpace": "srgb", "format": "bmp",
           "path": sys.argv[2]}, open(sys.argv[1], "w"))
PY
status="$(call export_image "$out/still.json" "$out/answer")"
[ "$status" = 400 ] && grep -q 'This export did not replace the destination\.$' "$out/answer" \
  || fail "still past the limit: $status $(head -c 300 "$out/answer")"
alive "the still export" || exit 1
dest_empty "the still export"

# A noisy photo of 400 x 300, whose PNG frames are each past the limit.
ffmpeg -v error -f lavfi -i "nullsrc=s=400x300,geq=random(1)*255:random(2)*255:random(3)*255" \
  -frames:v 1 -y "$out/noise.png"
echo '{"width":400,"height":300,"colorSpace":"srgb"}' >"$out/blank.json"
status="$(call create_blank_project "$out/blank.json" "$out/answer")"
[ "$status" = 200 ] || fail "create_blank_project $status $(cat "$out/answer")"
echo "{\"path\":\"$out/noise.png\"}" >"$out/import.json"
status="$(call import_asset_path "$out/import.json" "$out/asset")"
[ "$status" = 200 ] || fail "import_asset_path $status $(cat "$out/asset")"
asset="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["assetId"])' "$out/asset")"
items='[{"kind":"effect","id":"photo","type":"image","enabled":true,"order":0,"parameters":{"assetId":"'"$asset"'","assetFilename":"noise.png","assetWidth":400,"assetHeight":300,"assetMime":"image/png"}}]'
project='{"id":"limit","name":"L","duration":0.5,"frameRate":24,"frameStep":1,"createdAt":"","updatedAt":"","tracks":[]}'

# export_animation CASE FILE FORMAT CODEC QUALITY KEEP: the answer in $out/answer.
export_animation() {
  echo "{\"project\":$project,\"items\":$items,\"config\":{\"outputPath\":\"$2\",\"format\":\"$3\",\"codec\":\"$4\",\"quality\":$5,\"resolution\":[0,0],\"frameRate\":24,\"keepFrames\":$6}}" >"$out/export.json"
  call export_animation "$out/export.json" "$out/answer"
}
kind() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["kind"])' "$out/answer" 2>/dev/null || echo none; }

# case  file  format  codec  quality  keepFrames  kind of the failure
cases=(
  "kept-frames|$out/dest/kept.mov|mov|prores|90|true|render"
  "raw-pipe|$out/dest/piped.mov|mov|prores|90|false|encode"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name file format codec quality keep expected <<<"$row"
  status="$(export_animation "$name" "$file" "$format" "$codec" "$quality" "$keep")"
  [ "$status" = 400 ] && [ "$(kind)" = "$expected" ] \
    || fail "$name: $status kind $(kind), wanted $expected: $(head -c 400 "$out/answer")"
  alive "the $name export" || exit 1
  dest_empty "the $name export"
  echo '{}' >"$out/empty.json"
  status="$(call discard_animation_export_artifacts "$out/empty.json" "$out/discard")"
  [ "$status" = 200 ] || fail "$name: discard $status $(cat "$out/discard")"
  [ "$(frames_folders)" = 0 ] || fail "$name: frames folders left: $(find "$out/tmp" -name 'quorvane_animation_*')"
done

# An export within the limit is written whole.
status="$(export_animation small "$out/dest/small.mp4" mp4 h264 1 false)"
[ "$status" = 200 ] || fail "small mp4 $status $(head -c 400 "$out/answer")"
frames="$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$out/dest/small.mp4" 2>&1 || true)"
[ "$frames" = 12 ] || fail "small mp4: ffprobe counted '$frames' frames, wanted 12"
[ "$(ls -A "$out/dest")" = small.mp4 ] || fail "beside the mp4: $(ls -A "$out/dest")"

[ "$failures" = 0 ] || exit 1
echo "export under a file-size limit: all checks passed"
