#!/usr/bin/env bash
# Layer composite patches through quorvane-testhost over HTTP: update_effect_params with a
# `composite` in each accepted form (object, four-element array with null, channel opacity as
# a two-number array) renders the layer with it; a three-element composite array is refused
# with the reader's text and nothing is rendered or committed.
set -euo pipefail
host_exe="$1"
out="$(mktemp -d)"
trap 'kill "$pid" "${events_pid:-}" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$out"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/../support/testhost_start.sh"
start_testhost "$host_exe" "$out"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

curl -sS -N -H "x-quorvane-token: $token" "$base/events" >"$out/events" &
events_pid=$!
sleep 0.3

call() {
  curl -sS -o "$out/body" -w '%{http_code}' -H "x-quorvane-token: $token" \
    -H 'content-type: application/json' --data "$2" "$base/invoke/$1"
}
u64_at() { od -An -t u8 -j "$1" -N 8 "$out/body" | tr -d ' '; }
first_pixel() { od -An -t u1 -j 18 -N 4 "$out/body" | tr -s ' '; }
progress_count() { grep -c 'quorvane:render-progress' "$out/events" || true; }

status="$(call create_blank_project '{"width":4,"height":2,"colorSpace":"srgb","fillColor":[9,8,7,255]}')"
[ "$status" = 200 ] || fail "create_blank_project $status $(cat "$out/body")"
items='[{"kind":"effect","id":"inv","type":"filter","enabled":true,"parameters":{"effectType":"invert"},"order":0}]'
status="$(call render_effect_stack "{\"items\":$items,\"scale\":1}")"
[ "$status" = 200 ] && [ "$(first_pixel)" = " 246 247 248 255" ] \
  || fail "render_effect_stack $status $(first_pixel)"
mirror="$(u64_at 9)"

# patch COMPOSITE EXPECTED_FIRST_PIXEL: the patch renders and answers that pixel.
patch() {
  status="$(call update_effect_params "{\"changes\":[{\"layerId\":\"inv\",\"composite\":$1}],\"expectedGeneration\":$mirror}")"
  if [ "$status" = 200 ]; then
    [ "$(first_pixel)" = "$2" ] || fail "composite $1: pixel $(first_pixel), expected $2"
    mirror="$(u64_at 9)"
  else
    fail "composite $1: $status $(cat "$out/body")"
  fi
}
patch '{"enabled":false,"opacity":1,"blendMode":"normal"}' " 9 8 7 255"
patch '[true,1,"normal",null]' " 246 247 248 255"
patch '{"enabled":true,"opacity":1,"blendMode":"normal","channelOpacity":[0,1]}' " 9 247 248 255"
patch '[true,1,"normal",{"red":1,"green":0}]' " 246 8 248 255"

before="$(progress_count)"
status="$(call update_effect_params "{\"changes\":[{\"layerId\":\"inv\",\"composite\":[false,1,\"normal\"]}],\"expectedGeneration\":$mirror}")"
[ "$status" = 400 ] && [ "$(cat "$out/body")" = 'invalid args `changes` for command `update_effect_params`: invalid length 3, expected struct LayerCompositeState with 4 elements' ] \
  || fail "three-element composite: $status $(cat "$out/body")"
sleep 0.3
[ "$(progress_count)" = "$before" ] || fail "a refused patch rendered"
# Nothing was committed: the mirror still answers to the generation of the last patch.
patch '{"enabled":true,"opacity":1,"blendMode":"normal"}' " 246 247 248 255"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "composite patches through the test host: ok"
