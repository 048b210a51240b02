#!/usr/bin/env bash
# The canvas commands through quorvane-testhost over HTTP: a blank project, a render answering
# the 18-byte header and the pixels, its final render-progress event on /events, a parameter
# patch against the answered mirror generation, cancel_render and the patch errors; a probed
# render's diagnostics; two overlapping renders (the older one is cancelled); an export render
# that outlives a newer render and stops at cancel_render; a crashing render answering
# "RENDERER_CRASH:" with the renderer-crashed event.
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
# await_events GREP_ARGS...: waits until the event stream so far matches (the stream is read
# by another process, so an event may reach the file after the call that sent it answered).
await_events() {
  local _
  for _ in $(seq 600); do
    grep -q "$@" "$out/events" && return 0
    sleep 0.05
  done
  return 1
}
# Events sent before the stream opened are not kept.
await_events -x ': connected' || fail "the event stream did not connect"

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

# A probed render: its diagnostics are fetched once, in the record's member order.
items='[{"kind":"effect","id":"inv","type":"filter","enabled":true,"parameters":{"effectType":"invert"},"order":0}]'
status="$(call render_effect_stack "{\"items\":$items,\"scale\":1,\"benchmarkProbeId\":\" http-probe \"}")"
[ "$status" = 200 ] || fail "probed render $status $(cat "$out/body")"
status="$(call take_render_path_diagnostics '{"probeId":"http-probe"}')"
[ "$status" = 200 ] && [ "$(cat "$out/body")" = '{"probeId":"http-probe","walker":"cpu","effects":[{"effectId":"inv","effectType":"filter","path":"cpuBytes","inputResidency":"cpu","outputResidency":"cpu"}],"cpuFallbacks":0,"cpuToGpuLayerTransitions":0,"gpuToCpuIntermediateTransitions":0,"rgbaReadbacks":0,"tailReadbacks":0,"recoverableWalkerFallbacks":0}' ] \
  || fail "take_render_path_diagnostics: $status $(cat "$out/body")"
status="$(call take_render_path_diagnostics '{"probeId":"http-probe"}')"
[ "$status" = 400 ] && [ "$(cat "$out/body")" = "no completed render-path diagnostics for probe http-probe" ] \
  || fail "second take: $status $(cat "$out/body")"

# Long renders: many blur passes over a 1920 x 1080 canvas (seconds, unless stopped).
status="$(call create_blank_project '{"width":1920,"height":1080,"colorSpace":"srgb","fillColor":[9,8,7,255]}')"
[ "$status" = 200 ] || fail "large blank project $status"
long_items() {  # long_items RADIUS [extra render arguments]
  local list="" i
  for i in $(seq 0 199); do
    list+="${list:+,}{\"kind\":\"effect\",\"id\":\"b$i\",\"type\":\"filter\",\"enabled\":true,\"parameters\":{\"effectType\":\"gaussian_blur\",\"radius\":$1},\"order\":$i}"
  done
  echo "{\"items\":[$list],\"scale\":1${2:-}}"
}
# call_bg NAME JSON FILE: in the background; the status goes to FILE.status, the body to FILE
call_bg() {
  curl -sS -o "$3" -w '%{http_code}' -H "x-quorvane-token: $token" \
    -H 'content-type: application/json' --data "$2" "$base/invoke/$1" >"$3.status" &
}
progress_count() { grep -c 'quorvane:render-progress' "$out/events" || true; }
# Waits until a render-progress event arrives beyond COUNT (the long render is walking).
await_progress() {
  local _
  for _ in $(seq 200); do
    [ "$(progress_count)" -gt "$1" ] && return 0
    sleep 0.05
  done
  return 1
}
await_answer() {  # await_answer FILE -> waits for the background call to finish
  local _
  for _ in $(seq 600); do
    [ -s "$1.status" ] && return 0
    sleep 0.05
  done
  return 1
}

# Two overlapping renders: the newer one answers, the older one is cancelled.
seen="$(progress_count)"
call_bg render_effect_stack "$(long_items 3)" "$out/older"
await_progress "$seen" || fail "the long render sent no progress"
status="$(call render_effect_stack '{"items":[],"scale":1}')"
[ "$status" = 200 ] || fail "newer render $status $(cat "$out/body")"
await_answer "$out/older" || fail "the older render did not end"
[ "$(cat "$out/older.status")" = 400 ] && grep -q '^RENDER_CANCELLED:' "$out/older" \
  || fail "older render: $(cat "$out/older.status") $(head -c 200 "$out/older")"

# An export render is not superseded by a newer render, but cancel_render stops it.
seen="$(progress_count)"
call_bg render_effect_stack "$(long_items 4 ',"exportRender":true')" "$out/export"
await_progress "$seen" || fail "the export render sent no progress"
status="$(call render_effect_stack '{"items":[],"scale":1}')"
[ "$status" = 200 ] || fail "render beside the export $status"
sleep 0.2
[ -s "$out/export.status" ] && fail "the export render ended early: $(cat "$out/export.status") $(head -c 200 "$out/export")"
status="$(call cancel_render '{}')"
[ "$status" = 200 ] && [ "$(cat "$out/body")" = null ] || fail "cancel_render $status"
await_answer "$out/export" || fail "the export render did not stop"
[ "$(cat "$out/export.status")" = 400 ] && grep -q '^RENDER_CANCELLED:' "$out/export" \
  || fail "cancelled export: $(cat "$out/export.status") $(head -c 200 "$out/export")"

# A crash inside the render: a scale so large that the frame cannot be allocated (the
# allocation throws) gives "RENDERER_CRASH:" with the text and the event with its payload.
status="$(call create_blank_project '{"width":2,"height":2,"colorSpace":"srgb","fillColor":[9,8,7,255]}')"
items='[{"kind":"effect","id":"c1","type":"filter","enabled":true,"parameters":{"effectType":"invert"},"order":0},{"kind":"effect","id":"c2","type":"filter","enabled":true,"parameters":{"effectType":"invert"},"order":1}]'
status="$(call render_effect_stack "{\"items\":$items,\"scale\":3000000000}")"
crash_text="$(cat "$out/body")"
[ "$status" = 400 ] && [[ "$crash_text" == RENDERER_CRASH:?* ]] || fail "crash: $status $crash_text"
crash_json="$(printf '%s' "${crash_text#RENDERER_CRASH:}" | python3 -c 'import json,sys; print(json.dumps(sys.stdin.read()))')"
await_events -F "\"event\":\"quorvane:renderer-crashed\",\"payload\":{\"error\":$crash_json,\"source\":\"render_effect_stack\",\"stack_length\":2}" \
  || fail "no renderer-crashed event: $(grep crashed "$out/events")"
status="$(call render_effect_stack '{"items":[],"scale":1}')"
[ "$status" = 200 ] || fail "render after the crash $status"

await_events 'quorvane:render-progress' || fail "no render-progress event"
await_events '"value":1.0,"effectIndex":null,"effectTotal":null,"effectValue":null,"effectName":null,"ancestors":\[\]' \
  || fail "no final render-progress payload: $(head -c 400 "$out/events")"

[ "$failures" -eq 0 ] && echo "all render command checks passed"
exit "$failures"
