#!/usr/bin/env bash
# Animation export through quorvane-testhost over HTTP, as the page does it: an sRGB photo
# loaded, a stack of an image layer and an image correction whose brightness is animated,
# exported to MP4 (H.264), MOV (ProRes) and WebM (VP9) on the raw pipe and, with keepFrames,
# on the frames folder, and to GIF at quality 50 and 100. Each file is checked with ffprobe
# (codec, size, counted frames = ceil(duration x rate)) and frame 7 decoded to RGBA is
# compared with render_animation_preview_frame of frame 7 at scale 1 (neighbouring frames
# differ by 15 brightness steps, far beyond the bounds); the event stream shows rendering,
# encoding (frames folder only) and completed at 100 %. A Display P3 photo then checks the
# transform to sRGB in the file.
set -euo pipefail
host_exe="$1"
out="$(mktemp -d)"
trap 'kill "$pid" "${stream_pid:-}" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; [ -n "${KEEP_OUT:-}" ] || rm -rf "$out"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/../../support/testhost_start.sh"
start_testhost "$host_exe" "$out"
# The setup hook probes the encoders right after the start line.
for _ in $(seq 400); do grep -q 'ffmpeg encoder probe complete' "$out/stdout" && break; sleep 0.05; done
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

call() {
  curl -sS -o "$3" -w '%{http_code}' -H "x-quorvane-token: $token" \
    -H 'content-type: application/json' --data "$2" "$base/invoke/$1"
}
curl -sS -N -H "x-quorvane-token: $token" "$base/events?page=export" >"$out/events" &
stream_pid=$!
for _ in $(seq 200); do grep -q ': connected' "$out/events" 2>/dev/null && break; sleep 0.05; done

status="$(call get_supported_export_formats '{}' "$out/formats")"
[ "$status" = 200 ] && [ "$(cat "$out/formats")" = '["mp4","mov","webm","gif"]' ] \
  || fail "formats $status $(cat "$out/formats")"
status="$(call get_supported_codecs '{"format":"mov"}' "$out/codecs")"
[ "$(cat "$out/codecs")" = '["h264","h265","prores"]' ] || fail "mov codecs $(cat "$out/codecs")"

ffmpeg -v error -f lavfi -i "gradients=s=64x48:c0=0xb06048:c1=0x60a070:c2=0x5868b0:n=3:x0=0:y0=0:x1=63:y1=47:seed=3" -vf "format=rgb24,drawbox=x=0:y=0:w=16:h=16:color=gray:t=fill" -frames:v 1 -y "$out/photo.png"
# An sRGB canvas of the photo's size, so no colour transform stands between preview and file.
status="$(call create_blank_project '{"width":64,"height":48,"colorSpace":"srgb"}' "$out/load")"
[ "$status" = 200 ] || fail "create_blank_project $status $(cat "$out/load")"

status="$(call import_asset_path "{\"path\":\"$out/photo.png\"}" "$out/asset")"
[ "$status" = 200 ] || fail "import_asset_path $status $(cat "$out/asset")"
asset="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["assetId"])' "$out/asset")"
items='[{"kind":"effect","id":"photo","type":"image","enabled":true,"order":0,"parameters":{"assetId":"'"$asset"'","assetFilename":"photo.png","assetWidth":64,"assetHeight":48,"assetMime":"image/png"}},{"kind":"effect","id":"bc","type":"image_correction","enabled":true,"order":1,"parameters":{"brightnessContrast":{"brightness":0,"contrast":0}}}]'
project='{"id":"e2e","name":"E","duration":0.5,"frameRate":24,"frameStep":1,"createdAt":"","updatedAt":"","tracks":[{"id":"t","effectId":"bc","parameterPath":"brightnessContrast.brightness","keyframes":[{"id":"k0","timestamp":0,"value":-90,"interpolation":"linear"},{"id":"k1","timestamp":0.5,"value":90,"interpolation":"linear"}]}]}'
frames=12  # ceil(0.5 x 24)
probe_frame=7

status="$(call render_animation_preview_frame "{\"project\":$project,\"items\":$items,\"frameNumber\":$probe_frame,\"previewScale\":1}" "$out/preview")"
[ "$status" = 200 ] || fail "preview $status"
tail -c +10 "$out/preview" >"$out/preview.rgba"
python3 -c 'import sys; d=open(sys.argv[1],"rb").read(); sys.exit(0 if min(d[3::4]) == 255 and len(set(d[0::4])) > 8 else 1)' "$out/preview.rgba" \
  || fail "the preview frame shows no photo"

# mean_diff A B: the mean absolute difference of the red, green and blue bytes of two RGBA files.
mean_diff() {
  python3 - "$1" "$2" <<'EOF'
import sys
a = open(sys.argv[1], 'rb').read(); b = open(sys.argv[2], 'rb').read()
if len(a) != len(b) or not a:
    print(999); sys.exit()
total = 0; n = 0
for i in range(0, len(a), 4):
    for c in range(3):
        total += abs(a[i + c] - b[i + c]); n += 1
print(f"{total / n:.3f}")
EOF
}

# export NAME FORMAT CODEC QUALITY KEEP CODEC_NAME WIDTH HEIGHT BOUND
export_one() {
  local name="$1" format="$2" codec="$3" quality="$4" keep="$5" want_codec="$6" w="$7" h="$8" bound="$9"
  local file="$out/$name.$format"
  local before
  before="$(grep -c 'animation:progress' "$out/events" || true)"
  status="$(call export_animation "{\"project\":$project,\"items\":$items,\"config\":{\"outputPath\":\"$file\",\"format\":\"$format\",\"codec\":\"$codec\",\"quality\":$quality,\"resolution\":[0,0],\"frameRate\":24,\"keepFrames\":$keep}}" "$out/answer")"
  [ "$status" = 200 ] || { fail "$name: $status $(head -c 600 "$out/answer")"; return; }
  local info
  info="$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=codec_name,width,height,nb_read_frames -of csv=p=0 "$file")"
  [ "$info" = "$want_codec,$w,$h,$frames" ] || fail "$name: ffprobe $info"
  if [ "$bound" != "-" ]; then
    ffmpeg -v error -i "$file" -vf "select=eq(n\\,$probe_frame)" -frames:v 1 -f rawvideo -pix_fmt rgba -y "$out/$name.rgba"
    local d
    d="$(mean_diff "$out/$name.rgba" "$out/preview.rgba")"
    echo "$name: frame $probe_frame mean difference $d" >&2
    python3 -c "import sys; sys.exit(0 if $d <= $bound else 1)" || fail "$name: frame $probe_frame differs by $d (bound $bound)"
  fi
  for _ in $(seq 100); do
    tail -n +1 "$out/events" | grep 'animation:progress' | tail -n +$((before + 1)) | grep -q '"completed"' && break
    sleep 0.05
  done
  local seen
  seen="$(grep 'animation:progress' "$out/events" | tail -n +$((before + 1)) | sed -n 's/.*"status":"\([a-z-]*\)".*/\1/p' | uniq | tr '\n' ' ')"
  local want="rendering completed "
  [ "$keep" = true ] || [ "$format" = gif ] && want="rendering encoding completed "
  [ "$seen" = "$want" ] || fail "$name: events $seen"
  grep 'animation:progress' "$out/events" | tail -1 | grep -qF "\"currentFrame\":$frames,\"totalFrames\":$frames,\"percentage\":100.0" \
    || fail "$name: last event $(grep 'animation:progress' "$out/events" | tail -1)"
}

export_one mp4-pipe mp4 h264 90 false h264 64 48 3
export_one mp4-folder mp4 h264 90 true h264 64 48 3
export_one mov-pipe mov prores 90 false prores 64 48 0.5
export_one mov-folder mov prores 90 true prores 64 48 0.5
export_one webm-pipe webm vp9 90 false vp9 64 48 3
export_one webm-folder webm vp9 90 true vp9 64 48 3
export_one gif-100 gif h264 100 false gif 64 48 2
export_one gif-50 gif h264 50 false gif 32 24 -

# A Display P3 source (an untagged photo loads into the Display P3 working space): the file
# holds sRGB, so neutral pixels stay and coloured ones move.
status="$(call load_image "{\"path\":\"$out/photo.png\"}" "$out/load")"
[ "$status" = 200 ] || fail "load_image $status"
status="$(call render_animation_preview_frame "{\"project\":$project,\"items\":$items,\"frameNumber\":$probe_frame,\"previewScale\":1}" "$out/preview")"
[ "$(od -An -tu1 -j 8 -N 1 "$out/preview" | tr -d ' ')" = 1 ] || fail "the loaded photo is not Display P3"
tail -c +10 "$out/preview" >"$out/preview-p3.rgba"
status="$(call export_animation "{\"project\":$project,\"items\":$items,\"config\":{\"outputPath\":\"$out/p3.mov\",\"format\":\"mov\",\"codec\":\"prores\",\"quality\":90,\"resolution\":[0,0],\"frameRate\":24}}" "$out/answer")"
[ "$status" = 200 ] || fail "p3 export $status $(head -c 300 "$out/answer")"
ffmpeg -v error -i "$out/p3.mov" -vf "select=eq(n\\,$probe_frame)" -frames:v 1 -f rawvideo -pix_fmt rgba -y "$out/p3.rgba"
python3 - "$out/preview-p3.rgba" "$out/p3.rgba" <<'EOF' || fail "the Display P3 to sRGB transform is not in the file"
import sys
a = open(sys.argv[1], 'rb').read(); b = open(sys.argv[2], 'rb').read()
assert len(a) == len(b)
grey = [max(abs(a[i + c] - b[i + c]) for c in range(3)) for i in range(0, len(a), 4)
        if a[i] == a[i + 1] == a[i + 2]]
moved = sum(abs(a[i + c] - b[i + c]) for i in range(0, len(a), 4) for c in range(3)) / (len(a) * 0.75)
print(f"P3 run: neutral pixels move {sum(grey) / max(len(grey), 1):.2f}, all move {moved:.2f}", file=sys.stderr)
sys.exit(0 if grey and sum(grey) / len(grey) <= 2 and moved > 1 else 1)
EOF

status="$(call get_animation_export_session '{}' "$out/session")"
[ "$(cat "$out/session")" = null ] || fail "a session is left: $(cat "$out/session")"
status="$(call estimate_animation_render_time "{\"project\":$project,\"items\":$items}" "$out/estimate")"
[ "$(cat "$out/estimate")" = "7.4" ] || fail "estimate $(cat "$out/estimate")"
ls -A "$out" | grep -q '^\.' && fail "temporary output left: $(ls -A "$out" | grep '^\.')"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "animation export through the test host: ok"
