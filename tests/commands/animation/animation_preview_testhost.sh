#!/usr/bin/env bash
# The timeline preview commands through quorvane-testhost over HTTP: a photo loaded, a stack
# of an image layer and an image correction whose brightness goes linearly from 0 to 40 over
# one second at 24 fps; single frames 0, 12 and 24 at scale 0.5 equal the batch's inline
# records of the same frames, and frame 12 equals a plain stack render of brightness 20.
set -euo pipefail
host_exe="$1"
out="$(mktemp -d)"
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$out"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/../../support/testhost_start.sh"
start_testhost "$host_exe" "$out"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# call NAME JSON OUTFILE -> prints the status
call() {
  curl -sS -o "$3" -w '%{http_code}' -H "x-quorvane-token: $token" \
    -H 'content-type: application/json' --data "$2" "$base/invoke/$1"
}
u32_at() { od -An -t u4 -j "$2" -N 4 "$1" | tr -d ' '; }
# tail_from FILE OFFSET OUT: the bytes of FILE from OFFSET on
tail_from() { tail -c +"$(($2 + 1))" "$1" >"$3"; }

ffmpeg -v error -f lavfi -i "testsrc=size=64x48" -frames:v 1 -y "$out/photo.png"
status="$(call load_image "{\"path\":\"$out/photo.png\"}" "$out/load")"
[ "$status" = 200 ] || fail "load_image $status $(cat "$out/load")"

layer='{"kind":"effect","id":"photo","type":"image","enabled":true,"order":0,"parameters":{}}'
correction() {
  echo "{\"kind\":\"effect\",\"id\":\"bc\",\"type\":\"image_correction\",\"enabled\":true,\"order\":1,\"parameters\":{\"brightnessContrast\":{\"brightness\":$1,\"contrast\":0}}}"
}
items="[$layer,$(correction 0)]"
project='{"id":"p","name":"P","duration":1,"frameRate":24,"frameStep":1,"createdAt":"","updatedAt":"","tracks":[{"id":"t","effectId":"bc","parameterPath":"brightnessContrast.brightness","keyframes":[{"id":"k0","timestamp":0,"value":0,"interpolation":"linear"},{"id":"k1","timestamp":1,"value":40,"interpolation":"linear"}]}]}'

for f in 0 12 24; do
  status="$(call render_animation_preview_frame "{\"project\":$project,\"items\":$items,\"frameNumber\":$f,\"previewScale\":0.5}" "$out/frame$f")"
  [ "$status" = 200 ] || fail "frame $f: $status $(cat "$out/frame$f")"
done
[ "$(u32_at "$out/frame12" 0)" = 32 ] && [ "$(u32_at "$out/frame12" 4)" = 24 ] || fail "frame size"
[ "$(stat -c %s "$out/frame12")" = $((9 + 32 * 24 * 4)) ] || fail "frame answer size"
cmp -s "$out/frame0" "$out/frame12" && fail "frames 0 and 12 are alike"

status="$(call render_animation_preview_frames "{\"project\":$project,\"items\":$items,\"frameNumbers\":[0,12,24],\"previewScale\":0.5,\"sharedFrameTransport\":true}" "$out/batch")"
[ "$status" = 200 ] || fail "batch $status $(cat "$out/batch")"
[ "$(u32_at "$out/batch" 0)" = 3 ] || fail "batch count"
record=$((9 + 9 + 32 * 24 * 4))
at=4
for f in 0 12 24; do
  [ "$(u32_at "$out/batch" "$at")" = "$f" ] || fail "batch frame number at $at"
  [ "$(od -An -t u1 -j $((at + 4)) -N 1 "$out/batch" | tr -d ' ')" = 0 ] || fail "record $f not inline"
  head -c $((at + record)) "$out/batch" | tail -c $((record - 9)) >"$out/rec$f"
  cmp -s "$out/rec$f" "$out/frame$f" || fail "batch frame $f differs from the single frame"
  at=$((at + record))
done

status="$(call render_effect_stack "{\"items\":[$layer,$(correction 20)],\"scale\":0.5}" "$out/plain")"
[ "$status" = 200 ] || fail "render_effect_stack $status $(cat "$out/plain")"
tail_from "$out/plain" 18 "$out/plain.px"
tail_from "$out/frame12" 9 "$out/frame12.px"
cmp -s "$out/plain.px" "$out/frame12.px" || fail "frame 12 differs from the plain render of brightness 20"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "animation preview through the test host: ok"
