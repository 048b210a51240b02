#!/usr/bin/env bash
# quorvane-testhost's page sessions end what they held, as in the product window:
# - a new document in "main" (a browser navigation: "Sec-Fetch-Dest: document") stops the live
#   performance clock and control input (its OSC port is free again) and retires the
#   timeline-audio leases; other requests of "main"
#   and a new document in "realtime-output" leave them;
# - a new document in "realtime-output" drops the claim of the one before it;
# - closing "realtime-output" switches the Canvas Output off ("main" hears state false) and
#   destroys the window (its token is refused); its destruction clears the closing mark, so the
#   output switches on and closes again;
# - closing "main" is an exit request: the page whose guard is ready is asked, the clock
#   stops, and the host ends with 0 once the page approves.
set -euo pipefail
host_exe="$1"
out="$(mktemp -d)"
pid=""
stream_pid=""
# The event stream's curl and the host, whichever still run.
trap 'kill $stream_pid $pid 2>/dev/null || true; rm -rf "$out"' EXIT
export XDG_DATA_HOME="$out/data" XDG_CACHE_HOME="$out/cache"
source "$(dirname "${BASH_SOURCE[0]}")/../support/testhost_start.sh"

fail() { echo "FAIL: $*"; exit 1; }

# invoke TOKEN NAME JSON [BODY_FILE]: the answer's body goes to BODY_FILE ($out/body unless
# given), its status to stdout; a request that gets no answer ends the test naming it.
invoke() {
  curl -sS -o "${4:-$out/body}" -w '%{http_code}' -H "x-quorvane-token: $1" \
    -H 'content-type: application/json' -d "$3" "$base/invoke/$2" \
    || { echo "FAIL: $2 $3 got no answer" >&2; exit 1; }
}
# expect_answer TOKEN NAME JSON BODY: a 200 answer with exactly BODY.
expect_answer() {
  local status
  status="$(invoke "$1" "$2" "$3")"
  [ "$status" = 200 ] && [ "$(cat "$out/body")" = "$4" ] \
    || fail "$2 $3 -> $status '$(cat "$out/body")', want '$4'"
}
# until_true SECONDS COMMAND...: waits for the command to succeed.
until_true() {
  local tries=$(($1 * 20))
  shift
  for _ in $(seq "$tries"); do
    "$@" && return 0
    sleep 0.05
  done
  return 1
}
# page_get TOKEN PATH DEST: a GET as a browser page sends it ("" sends no Sec-Fetch-Dest).
page_get() {
  local dest=()
  [ -n "$3" ] && dest=(-H "Sec-Fetch-Dest: $3")
  local status
  status="$(curl -sS -o /dev/null -w '%{http_code}' -H "x-quorvane-token: $1" "${dest[@]}" "$base$2")" \
    || fail "GET $2 ($3) got no answer"
  [ "$status" = 200 ] || fail "GET $2 ($3) -> $status"
}
free_udp_port() {
  python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
udp_port_free() {
  python3 -c 'import socket, sys; socket.socket(socket.AF_INET, socket.SOCK_DGRAM).bind(("127.0.0.1", int(sys.argv[1])))' "$1" 2>/dev/null
}
# The newest window line of "realtime-output": sets output_token and activation.
read_window_line() {
  local line
  line="$(grep '^quorvane-testhost window realtime-output at ' "$out/stdout" | tail -1)"
  [[ "$line" =~ activationGeneration=([0-9]+)\&token=([0-9a-f]{64})$ ]] || return 1
  activation="${BASH_REMATCH[1]}"
  output_token="${BASH_REMATCH[2]}"
}
window_lines() { grep -c '^quorvane-testhost window realtime-output at ' "$out/stdout" || true; }
state_false_events() { grep -c '"event":"quorvane:realtime-output-state","payload":false' "$out/main-events" || true; }
more_than() { [ "$("$1")" -gt "$2" ]; }
token_refused() { [ "$(invoke "$1" get_control_input_status '{}')" = 403 ]; }

start_testhost "$host_exe" "$out" --open-realtime-output
until_true 5 grep -q '^quorvane-testhost window realtime-output at ' "$out/stdout" \
  || fail "no window line"
window_token="$(sed -n 's/^quorvane-testhost window realtime-output at .*token=\([0-9a-f]\{64\}\)$/\1/p' "$out/stdout")"

# --- A new main document ends the clock and control input; nothing else does.
start_sessions() {
  [ "$(invoke "$token" start_live_performance_clock '{"targetFps":1}')" = 200 ] \
    || fail "clock start: $(cat "$out/body")"
  generation="$(cat "$out/body")"
  osc_port="$(free_udp_port)"
  [ "$(invoke "$token" start_control_input "{\"config\":{\"oscPort\":$osc_port}}")" = 200 ] \
    || fail "control input start: $(cat "$out/body")"
}
sessions_running() {
  expect_answer "$token" update_live_performance_clock "{\"generation\":$generation,\"targetFps\":1}" true
  [ "$(invoke "$token" get_control_input_status '{}')" = 200 ] && ! grep -q '"sessionId":null' "$out/body" \
    || fail "control input is not running after $1: $(cat "$out/body")"
  ! udp_port_free "$osc_port" || fail "the OSC port is free after $1"
}
start_sessions
# Two timeline-audio leases: one to show that the requests below keep them, one to show that
# the new document retires them (a source prepared under it is then refused).
reserve_lease() {
  [ "$(invoke "$token" reserve_timeline_audio_playback_source_lease '{}')" = 200 ] \
    || fail "lease: $(cat "$out/body")"
  cat "$out/body"
}
python3 - "$out/tone.wav" <<'EOF_PY'
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(44100)
    w.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(i / 20))) for i in range(44100)))
EOF_PY
prepare_under() {
  invoke "$token" prepare_timeline_audio_playback_source "{\"path\":\"$out/tone.wav\",\"envelope\":{\"clipStartSec\":0,\"clipEndSec\":null,\"fadeStartSec\":0,\"fadeEndSec\":null,\"fadeInSec\":0.1,\"fadeOutSec\":0.1},\"leaseId\":$1}"
}
kept_lease="$(reserve_lease)"
ended_lease="$(reserve_lease)"
# label token path Sec-Fetch-Dest: requests that are no new main document.
while read -r label tok path dest; do
  [ "$dest" = - ] && dest=""
  page_get "$tok" "$path" "$dest"
  sessions_running "a $label GET of $path (${dest:-no Sec-Fetch-Dest})"
done <<EOF
main $token / -
main $token / empty
main $token / script
realtime-output $window_token /realtime-output.html document
EOF
[ "$(prepare_under "$kept_lease")" = 200 ] || fail "prepare under a kept lease: $(cat "$out/body")"
page_get "$token" / document
[ "$(prepare_under "$ended_lease")" = 400 ] && [ "$(cat "$out/body")" = "Audio source preparation lease retired" ] \
  || fail "prepare under a lease of the old document: $(cat "$out/body")"
expect_answer "$token" update_live_performance_clock "{\"generation\":$generation,\"targetFps\":1}" false
expect_answer "$token" stop_live_performance_clock "{\"generation\":$generation}" false
[ "$(invoke "$token" get_control_input_status '{}')" = 200 ] && grep -q '"sessionId":null' "$out/body" \
  || fail "control input still runs after a new main document: $(cat "$out/body")"
udp_port_free "$osc_port" || fail "the OSC port is still bound after a new main document"
# The next document's sessions start afresh.
start_sessions
sessions_running "a new start"

# --- Closing "realtime-output" runs its window handling, twice.
curl -sSN -H "x-quorvane-token: $token" "$base/events" >"$out/main-events" &
stream_pid=$!
until_true 5 grep -q ': connected' "$out/main-events" || fail "no event stream"
# The output page's first readiness call after the activation started binds it.
readiness_bound() {
  [ "$(invoke "$output_token" get_realtime_output_readiness_generation "$request}")" = 200 ]
}
switch_on_and_close() {
  local round="$1" lines
  lines="$(window_lines)"
  # In the background, with a body file of its own: the calls below write $out/body.
  invoke "$token" set_realtime_output_enabled '{"enabled":true}' "$out/on-body" >"$out/on-status" &
  local on_pid=$!
  until_true 10 more_than window_lines "$lines" || fail "round $round: the window was not opened"
  read_window_line || fail "round $round: bad window line"
  request="{\"activationGeneration\":$activation,\"documentGeneration\":\"doc-$round\",\"transportNonce\":7"
  until_true 10 readiness_bound || fail "round $round: readiness -> $(cat "$out/body")"
  local readiness
  readiness="$(cat "$out/body")"
  expect_answer "$output_token" acknowledge_realtime_output_readiness \
    "$request,\"readinessGeneration\":$readiness}" true
  wait "$on_pid"
  [ "$(cat "$out/on-status")" = 200 ] || fail "round $round: switch-on -> $(cat "$out/on-status")"
  # A reload of the output page drops the claim of its old document: the old readiness no
  # longer answers, and the new document binds the next one.
  page_get "$output_token" "/realtime-output.html?activationGeneration=$activation" document
  expect_answer "$output_token" acknowledge_realtime_output_readiness \
    "$request,\"readinessGeneration\":$readiness}" false
  expect_answer "$output_token" get_realtime_output_readiness_generation "$request}" $((readiness + 1))
  expect_answer "$output_token" acknowledge_realtime_output_readiness \
    "$request,\"readinessGeneration\":$((readiness + 1))}" true
  local before
  before="$(state_false_events)"
  expect_answer "$token" 'plugin%3Awindow%7Cclose' '{"label":"realtime-output"}' null
  until_true 10 more_than state_false_events "$before" || fail "round $round: no state false"
  until_true 10 token_refused "$output_token" || fail "round $round: the window was not destroyed"
  [ "$(state_false_events)" = $((before + 1)) ] || fail "round $round: state false sent twice"
}
switch_on_and_close 1
switch_on_and_close 2

# --- Closing "main" asks the page to exit and stops the clock; the approval ends the host.
expect_answer "$token" set_app_exit_guard_ready '{"ready":true}' null
[ "$(invoke "$token" start_live_performance_clock '{"targetFps":1}')" = 200 ] || fail "clock start"
generation="$(cat "$out/body")"
expect_answer "$token" 'plugin%3Awindow%7Cclose' '{"label":"main"}' null
until_true 10 grep -q '"event":"quorvane:request-app-exit"' "$out/main-events" \
  || fail "main was not asked to exit"
expect_answer "$token" stop_live_performance_clock "{\"generation\":$generation}" false
expect_answer "$token" approve_app_exit '{}' null
until_true 10 bash -c "! kill -0 $pid 2>/dev/null" || fail "the host still runs after the approval"
code=0
wait "$pid" || code=$?
pid=""
[ "$code" = 0 ] || fail "exit code $code: $(cat "$out/stderr")"
echo "testhost page sessions: all passed"
