#!/usr/bin/env bash
# A video layer end to end through quorvane-testhost over HTTP: a two-second clip made with
# FFmpeg is imported as a layer (and as the canvas), prefetched for the consumer "timeline"
# over frames 0-59, rendered as a one-layer stack at several timeline times, and each render
# compared with decode_video_frame of the same frame; after clear_video_sources the frame
# command answers "video source not loaded: " and the id. In a stack of two the image layer
# draws the frame itself; a layer that starts later adds nothing yet.
set -euo pipefail
host_exe="$1"
out="$(mktemp -d)"
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$out"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/../../support/testhost_start.sh"
export QUORVANE_VIDEO_BACKEND=software  # no VAAPI device to try first
start_testhost "$host_exe" "$out"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# call NAME JSON [FILE] -> writes the body to FILE (default $out/body), prints the status
call() {
  curl -sS -o "${3:-$out/body}" -w '%{http_code}' -H "x-quorvane-token: $token" \
    -H 'content-type: application/json' --data "$2" "$base/invoke/$1"
}

clip="$out/clip.mp4"
/usr/bin/ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size=64x48:rate=30:duration=2 \
  -c:v libx264 -preset veryfast -g 30 -pix_fmt yuv420p "$clip"

status="$(call import_video_layer "{\"path\":\"$clip\"}")"
[ "$status" = 200 ] || fail "import_video_layer $status $(cat "$out/body")"
id="$(sed -E 's/.*"videoId":"([^"]+)".*/\1/' "$out/body")"
[[ "$id" =~ ^video-[0-9a-f]{32}$ ]] || fail "video id $id"
status="$(call import_video_source "{\"path\":\"$clip\"}")"  # the canvas: 64 x 48, transparent
[ "$status" = 200 ] || fail "import_video_source $status $(cat "$out/body")"
grep -q "\"videoId\":\"$id\"" "$out/body" || fail "same id as the layer"

frames="$(seq -s, 0 59)"
status="$(call start_video_prefetch "{\"videoId\":\"$id\",\"consumerId\":\"timeline\",\"sourceFrames\":[$frames],\"loopPlayback\":false,\"adaptive\":false}")"
[ "$status" = 200 ] && [ "$(cat "$out/body")" = null ] || fail "start_video_prefetch $status $(cat "$out/body")"

layer="{\"kind\":\"effect\",\"id\":\"clip\",\"type\":\"image\",\"enabled\":true,\"parameters\":{\"sourceKind\":\"video\",\"videoId\":\"$id\"},\"order\":0}"
for t in 0 0.5 1.0 1.9; do
  frame="$(awk -v t="$t" 'BEGIN { printf "%d", t * 30 + 0.5 }')"  # the nearest frame
  status="$(call render_effect_stack "{\"items\":[$layer],\"scale\":1,\"timelineTime\":$t}" "$out/render")"
  [ "$status" = 200 ] || { fail "render at $t: $status $(cat "$out/render")"; continue; }
  status="$(call decode_video_frame "{\"videoId\":\"$id\",\"frame\":$frame}" "$out/frame")"
  [ "$status" = 200 ] || { fail "decode_video_frame $frame: $status $(cat "$out/frame")"; continue; }
  [ "$(od -An -t u4 -N 8 "$out/frame" | tr -s ' ')" = " 64 48" ] || fail "frame size at $frame"
  [ "$(od -An -t u1 -j 8 -N 1 "$out/frame" | tr -d ' ')" = 1 ] || fail "colour-space byte"
  cmp -s <(tail -c +19 "$out/render") <(tail -c +10 "$out/frame") \
    || fail "render at $t differs from frame $frame"
done
# Inside a larger stack the image layer itself draws the frame: two copies of the layer give
# the frame (opaque over itself), and a copy that starts at 5 s adds nothing at 1 s.
late="{\"kind\":\"effect\",\"id\":\"late\",\"type\":\"image\",\"enabled\":true,\"parameters\":{\"sourceKind\":\"video\",\"videoId\":\"$id\",\"timelineStartSec\":5},\"order\":1}"
status="$(call render_effect_stack "{\"items\":[$layer,${layer/\"clip\"/\"clip2\"}],\"scale\":1,\"timelineTime\":1.0}" "$out/render")"
[ "$status" = 200 ] || fail "two-layer render: $status $(cat "$out/render")"
call decode_video_frame "{\"videoId\":\"$id\",\"frame\":30}" "$out/frame" >/dev/null
cmp -s <(tail -c +19 "$out/render") <(tail -c +10 "$out/frame") || fail "two layers differ from frame 30"
status="$(call render_effect_stack "{\"items\":[$late],\"scale\":1,\"timelineTime\":1.0}" "$out/render")"
[ "$status" = 200 ] || fail "late-layer render: $status $(cat "$out/render")"
[ -z "$(tail -c +19 "$out/render" | tr -d '\0')" ] || fail "a layer that has not started drew something"
status="$(call render_effect_stack "{\"items\":[$late,${layer/\"clip\"/\"clip2\"}],\"scale\":1,\"timelineTime\":1.0}" "$out/render")"
cmp -s <(tail -c +19 "$out/render") <(tail -c +10 "$out/frame") || fail "late layer plus layer differ from frame 30"

# Neighbouring frames differ, so the comparison above tells frames apart.
call decode_video_frame "{\"videoId\":\"$id\",\"frame\":1}" "$out/one" >/dev/null
cmp -s <(tail -c +10 "$out/one") <(tail -c +10 "$out/frame") && fail "frames 1 and 57 are equal"

status="$(call clear_video_sources '{}')"
[ "$status" = 200 ] || fail "clear_video_sources $status"
status="$(call decode_video_frame "{\"videoId\":\"$id\",\"frame\":3}")"
[ "$status" = 400 ] && [ "$(cat "$out/body")" = "video source not loaded: $id" ] \
  || fail "after clear: $status $(cat "$out/body")"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "video test host: all passed"
