#!/usr/bin/env bash
# Desktop capture through quorvane-testhost on an Xvfb display of its own (1366 x 768): the
# screen list, a capture whose notices arrive in order on its page's event stream as channel
# messages (and on no other page's), the start checks' texts, the fifth capture refused, and
# a page that leaves: its capture's next notice fails and its session is removed, so another
# capture fits again.
set -euo pipefail
host_exe="$1"
out="$(mktemp -d)"
trap 'kill "${pid:-}" "${events_pid:-}" "${events2_pid:-}" "${xvfb_pid:-}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$out"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mkfifo "$out/displayfd"
Xvfb -displayfd 3 -screen 0 1366x768x24 -nolisten tcp 3>"$out/displayfd" 2>"$out/xvfb" &
xvfb_pid=$!
read -r -t 20 display <"$out/displayfd" || { echo "Xvfb did not start: $(cat "$out/xvfb")"; exit 1; }
export DISPLAY=":$display"

source "$(dirname "${BASH_SOURCE[0]}")/../../support/testhost_start.sh"
start_testhost "$host_exe" "$out"

call() {
  curl -sS -o "$out/body" -w '%{http_code}' -H "x-quorvane-token: $token" \
    -H 'content-type: application/json' --data "$2" "$base/invoke/$1"
}
# wait_for PATTERN COUNT: until page-1's stream holds COUNT lines matching PATTERN.
wait_for() {
  for _ in $(seq 400); do
    [ "$(grep -c -- "$1" "$out/events" || true)" -ge "$2" ] && return 0
    sleep 0.05
  done
  return 1
}
# open_page PAGE FILE: an event stream of the window "main" for that page; sets stream_pid.
open_page() {
  curl -sS -N -H "x-quorvane-token: $token" "$base/events?page=$1" >"$2" &
  stream_pid=$!
  for _ in $(seq 200); do grep -q ': connected' "$2" 2>/dev/null && return 0; sleep 0.05; done
  fail "no event stream for $1"
}
open_page page-1 "$out/events"
events_pid=$stream_pid
open_page page-2 "$out/events2"
events2_pid=$stream_pid

status="$(call create_blank_project '{"width":4,"height":2,"colorSpace":"srgb"}')"
[ "$status" = 200 ] || fail "create_blank_project $status $(cat "$out/body")"

status="$(call list_desktop_video_sources '{"kind":"screen"}')"
[ "$status" = 200 ] || fail "list screens $status $(cat "$out/body")"
screen="$(sed -n 's/^\[{"id":\([0-9]*\),"label":"[^"]*"}.*$/\1/p' "$out/body")"
[ -n "$screen" ] || fail "no screen listed: $(cat "$out/body")"

status="$(call start_desktop_video "{\"kind\":\"screen\",\"sourceId\":$screen,\"width\":1280,\"height\":720,\"fps\":25,\"onFrame\":{\"__quorvaneChannel\":5,\"page\":\"page-1\"}}")"
[ "$status" = 400 ] && [ "$(cat "$out/body")" = "Unsupported capture resolution or frame rate." ] \
  || fail "25 fps: $status $(cat "$out/body")"
status="$(call list_desktop_video_sources '{"kind":"tab"}')"
[ "$status" = 400 ] && [ "$(cat "$out/body")" = "Choose a screen or window source." ] \
  || fail "kind tab: $status $(cat "$out/body")"

start() {  # start PAGE CHANNEL -> the session id in $session, or the status
  status="$(call start_desktop_video "{\"kind\":\"screen\",\"sourceId\":$screen,\"width\":640,\"height\":480,\"fps\":30,\"onFrame\":{\"__quorvaneChannel\":$2,\"page\":\"$1\"}}")"
  session="$(sed -n 's/^"\(capture-[0-9a-f-]*\)"$/\1/p' "$out/body")"
}
start page-1 5
[ "$status" = 200 ] && [ -n "$session" ] || fail "start: $status $(cat "$out/body")"
wait_for "\"channel\":5,\"message\":{\"sessionId\":\"$session\"" 3 || fail "no three notices"
for n in 1 2 3; do
  grep -qF "data: {\"channel\":5,\"message\":{\"sessionId\":\"$session\",\"width\":640,\"height\":359,\"sequence\":$n,\"error\":null}}" "$out/events" \
    || fail "notice $n: $(head -c 600 "$out/events")"
done

# Three captures for page-2 make four; a fifth is refused.
for ch in 1 2 3; do
  start page-2 $ch
  [ "$status" = 200 ] || fail "page-2 capture $ch: $status $(cat "$out/body")"
done
start page-2 4
[ "$status" = 400 ] && [ "$(cat "$out/body")" = "Stop a live video source before starting another (maximum four)." ] \
  || fail "fifth capture: $status $(cat "$out/body")"
grep -q '"channel":[1-4],' "$out/events" && fail "page-2's notices reached page-1"

# Page-1 leaves: its capture's next notices fail and its session goes, so one more fits.
kill "$events_pid"
wait "$events_pid" 2>/dev/null || true
for _ in $(seq 100); do
  start page-2 4
  [ "$status" = 200 ] && break
  sleep 0.1
done
[ "$status" = 200 ] || fail "the session of the page that left was not removed: $(cat "$out/body")"

kill "$pid"
wait "$pid" 2>/dev/null || true
if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "desktop capture through the test host: all checks passed"
