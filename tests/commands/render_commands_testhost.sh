#!/usr/bin/env bash
# The canvas commands through quorvane-testhost over HTTP: a blank project, a render answering
# the 18-byte header and the pixels, its final render-progress event on /events, a parameter
# patch against the answered mirror generation, cancel_render and the patch errors.
set -euo pipefail
host_exe="$1"
out="$(mktemp -d)"
trap 'kill "$pid" "${events_pid:-}" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$out"' EXIT
"$host_exe" --port 0 >"$out/stdout" 2>"$out/stderr" &
pid=$!
for _ in $(seq 100); do
  grep -q '^quorvane-testhost listening on ' "$out/stdout" && break
  sleep 0.05
done
line="$(head -1 "$out/stdout")"
[[ "$line" =~ ^quorvane-testhost\ listening\ on\ (http://127\.0\.0\.1:([0-9]+))/\?token=([0-9a-f]{64})$ ]] \
  || { echo "bad start line: $line"; exit 1; }
base="${BASH_REMATCH[1]}"
token="${BASH_REMATCH[3]}"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

curl -sS -N -H "x-quorvane-token: $token" "$base/events" >"$out/events" &
events_pid=$!
sleep 0.3

# call NAME JSON -> writes the body to $out/body, prints the status
call() {
  curl -sS -o "$out/body" -w '%{http_code}' -H "x-quorvane-token: $token" \
    -H 'content-type: application/json' --data "$2" "$base/invoke/$1"
}
u64_at() { od -An -t u8 -j "$1" -N 8 "$out/body" | tr -d ' '; }

status="$(call create_blank_project '{"width":4,"height":2,"colorSpace":"srgb","fillColor":[9,8,7,255]}')"
[ "$status" = 200 ] || fail "create_blank_project $status $(cat "$out/body")"
[ "$(stat -c %s "$out/body")" = $((9 + 32)) ] || fail "blank project answer size"

items='[{"kind":"effect","id":"a","type":"noise_unknown","enabled":false,"parameters":{},"order":0}]'
status="$(call render_effect_stack "{\"items\":$items,\"scale\":1}")"
[ "$status" = 200 ] || fail "render_effect_stack $status $(cat "$out/body")"
[ "$(stat -c %s "$out/body")" = $((18 + 32)) ] || fail "render answer size $(stat -c %s "$out/body")"
[ "$(od -An -t u1 -j 17 -N 1 "$out/body" | tr -d ' ')" = 0 ] || fail "render kind"
[ "$(od -An -t u1 -j 18 -N 4 "$out/body" | tr -s ' ')" = " 9 8 7 255" ] || fail "render pixels"
mirror="$(u64_at 9)"

status="$(call update_effect_params "{\"changes\":[{\"layerId\":\"a\",\"params\":{}}],\"expectedGeneration\":$mirror}")"
[ "$status" = 200 ] || fail "update_effect_params $status $(cat "$out/body")"
status="$(call update_effect_params "{\"changes\":[{\"layerId\":\"zz\",\"params\":{}}],\"expectedGeneration\":$(u64_at 9)}")"
[ "$status" = 400 ] && [ "$(cat "$out/body")" = "layer id zz not found in mirror" ] \
  || fail "unknown layer: $status $(cat "$out/body")"
status="$(call update_effect_params '{"changes":[],"expectedGeneration":0}')"
[ "$(cat "$out/body")" = "empty parameter patch batch — nothing to patch" ] || fail "empty batch"
status="$(call cancel_render '{}')"
[ "$status" = 200 ] || fail "cancel_render $status"
status="$(call probe_cube_file '{"path":"/nonexistent.cube"}')"
[ "$(cat "$out/body")" = "Couldn't read LUT file: /nonexistent.cube: No such file or directory" ] \
  || fail "probe_cube_file: $(cat "$out/body")"

sleep 0.3
grep -q 'quorvane:render-progress' "$out/events" || fail "no render-progress event"
grep -q '"value":1.0,"effectIndex":null,"effectTotal":null,"effectValue":null,"effectName":null,"ancestors":\[\]' \
  "$out/events" || fail "no final render-progress payload: $(head -c 400 "$out/events")"

[ "$failures" -eq 0 ] && echo "all render command checks passed"
exit "$failures"
