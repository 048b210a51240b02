#!/usr/bin/env bash
# Live audio end to end through quorvane-testhost over HTTP, against a private PulseAudio
# server whose first pipe source plays a 1 kHz tone: the devices, a session on that source
# whose frames reach /events with a rising analysis clock, the tempo grid switched on and
# counted, a take of about the recorded length, and a stop after which no frame is left.
set -euo pipefail
host_exe="$(realpath "$1")"
pulse_exe="$(realpath "$2")"
out="$(mktemp -d)"
cleanup() {
  kill "${pid:-}" "${events_pid:-}" 2>/dev/null || true
  wait "${pid:-}" 2>/dev/null || true
  if [ -n "${pulse_pid:-}" ]; then
    kill -TERM "$pulse_pid" 2>/dev/null || true
    wait "$pulse_pid" 2>/dev/null || true
  fi
  rm -rf "$out"
}
trap cleanup EXIT
source "$(dirname "${BASH_SOURCE[0]}")/../support/testhost_start.sh"
export XDG_CACHE_HOME="$out/cache" XDG_DATA_HOME="$out/data"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The server: its start prints the clients' environment, then "ready".
"$pulse_exe" 1000 >"$out/pulse" 2>"$out/pulse.err" &
pulse_pid=$!
for _ in $(seq 200); do grep -qx ready "$out/pulse" && break; sleep 0.05; done
grep -qx ready "$out/pulse" || { echo "the PulseAudio server did not start: $(cat "$out/pulse.err")"; exit 1; }
while IFS= read -r line; do
  case "$line" in PULSE_SERVER=* | PULSE_CLIENTCONFIG=*) export "$line" ;; esac
done <"$out/pulse"

start_testhost "$host_exe" "$out"

# call NAME JSON -> writes the body to $out/body, prints the status
call() {
  curl -sS -o "$out/body" -w '%{http_code}' -H "x-quorvane-token: $token" \
    -H 'content-type: application/json' --data "$2" "$base/invoke/$1"
}
# json EXPR: evaluates EXPR on the body parsed as `j`
json() { /usr/bin/python3 -c "import json,sys; j=json.load(open(sys.argv[1])); print($1)" "$out/body"; }
# frames EXPR: evaluates EXPR on the list `f` of the frames the event stream carried so far
frames() {
  /usr/bin/python3 - "$out/events" "$1" <<'PY'
import json, sys
f = []
for line in open(sys.argv[1]):
    if not line.startswith("data: "):
        continue
    try:
        m = json.loads(line[6:])
    except ValueError:
        continue  # a line still being written
    if m.get("event") == "quorvane:live-audio-frame" and (m.get("payload") or {}).get("frame"):
        f.append(m["payload"]["frame"])
print(eval(sys.argv[2]))
PY
}
# until EXPR... : waits (at most 10 s) until the command succeeds
until_true() {
  for _ in $(seq 200); do "$@" && return 0; sleep 0.05; done
  return 1
}

curl -sS -N -H "x-quorvane-token: $token" "$base/events" >"$out/events" &
events_pid=$!
until_true grep -q '^: connected' "$out/events" || fail "the event stream did not connect"

# The devices: System audio, then the two pipe sources under their counted labels, the first
# the default.
status="$(call list_audio_input_devices '{}')"
expected="[('System audio', 'System audio', False), ('Test Input', 'Test Input', True), ('Test Input (2)', 'Test Input', False)]"
[ "$status" = 200 ] && [ "$(json '[(d["id"], d["name"], d["isDefault"]) for d in j]')" = "$expected" ] \
  || fail "list_audio_input_devices $status $(cat "$out/body")"

# A session on the tone's source: frames arrive with a rising analysis clock, and the
# tone's band is the loudest.
start_args='{"inputs":[{"deviceId":"Test Input","id":"a","gain":1,"muted":false}],"files":[],
  "sessionToken":"e2e","tempoGridEnabled":false,"controls":{}}'
status="$(call start_live_audio "$start_args")"
[ "$status" = 200 ] && [ "$(cat "$out/body")" = null ] || fail "start_live_audio $status $(cat "$out/body")"
has_frames() { [ "$(frames 'len(f) >= 20')" = True ]; }
if until_true has_frames; then
  [ "$(frames 'all(a["analysisTimeSecs"] < b["analysisTimeSecs"] for a, b in zip(f, f[1:]))')" = True ] \
    || fail "analysis times do not rise: $(frames '[x["analysisTimeSecs"] for x in f]')"
  # Each band is measured against its own recent peak, so a frame in which the input
  # starts or a loaded machine delays it shows every band at once; the tone's band is the
  # loudest of most of the latest frames.
  loudest='[max(range(8), key=lambda i: x["bands"][i]) for x in f[-10:]]'
  [ "$(frames "max(set($loudest), key=$loudest.count)")" = 4 ] \
    || fail "loudest band of the tone: $(frames "$loudest") $(frames 'f[-1]["bands"]')"
else
  fail "no frames on /events: $(frames 'len(f)')"
fi
status="$(call get_live_audio_frame '{}')"
[ "$status" = 200 ] && [ "$(json 'j["frame"] is not None and j["frame"]["analysisTimeSecs"] > 0')" = True ] \
  || fail "get_live_audio_frame while running $status $(head -c 300 "$out/body")"

# Counting on, then the tempo grid switched on: one enablement, and the inputs counted.
status="$(call configure_live_audio_performance '{"enabled":true}')"
[ "$status" = 200 ] || fail "configure_live_audio_performance $status $(cat "$out/body")"
status="$(call set_live_audio_tempo_grid_enabled '{"sessionToken":"e2e","revision":1,"enabled":true}')"
[ "$status" = 200 ] && [ "$(cat "$out/body")" = true ] \
  || fail "set_live_audio_tempo_grid_enabled $status $(cat "$out/body")"
counting() {
  [ "$(call get_live_audio_performance_snapshot '{}')" = 200 ] \
    && [ "$(json 'j["inputCallbacks"] > 0 and j["drainedSamples"] > 0 and j["frameEmits"] > 0')" = True ]
}
if until_true counting; then
  [ "$(json 'j["active"], j["sessionToken"], j["tempoGridEnabled"], j["tempoGridEnablements"], j["ringPushDrops"]')" \
    = "True e2e True 1 0" ] || fail "performance snapshot $(cat "$out/body")"
else
  fail "the counters do not count: $(cat "$out/body")"
fi

# A take of about 1.5 s: its WAV lasts as long as the recording ran. The recording runs at
# least from the start's answer to the finish's request, and at most from the start's request
# to the finish's answer, however long the calls take.
requested="$(date +%s.%N)"
status="$(call start_live_audio_take_recording '{"startTimelineSec":0}')"
began="$(date +%s.%N)"
[ "$status" = 200 ] || fail "start_live_audio_take_recording $status $(cat "$out/body")"
sleep 1.5  # the length of the take, measured against the file below
finishing="$(date +%s.%N)"
status="$(call finish_live_audio_take_recording '{}')"
ended="$(date +%s.%N)"
if [ "$status" = 200 ] && [ "$(json 'j is not None')" = True ]; then
  take="$(json 'j["path"]')"
  duration="$(json 'j["durationSecs"]')"
  [ -f "$take" ] && [ "$(soxi -r "$take") $(soxi -c "$take") $(soxi -b "$take")" = "44100 1 16" ] \
    || fail "take file: $(soxi "$take" 2>&1)"
  awk -v d="$(soxi -D "$take")" -v a="$duration" -v least="$(echo "$finishing - $began" | bc)" \
    -v most="$(echo "$ended - $requested" | bc)" \
    'BEGIN { exit !(d > least - 0.3 && d < most + 0.1 && (d - a)^2 < 1e-4) }' \
    || fail "take of $(soxi -D "$take") s (answered $duration s) for $(echo "$finishing - $began" | bc) to $(echo "$ended - $requested" | bc) s of recording"
  [ "$(basename "$(dirname "$take")")" = live-takes ] || fail "take path $take"
else
  fail "finish_live_audio_take_recording $status $(cat "$out/body")"
fi

# The stop answers null; afterwards no frame is left.
status="$(call stop_live_audio '{"sessionToken":"e2e"}')"
[ "$status" = 200 ] && [ "$(cat "$out/body")" = null ] || fail "stop_live_audio $status $(cat "$out/body")"
status="$(call get_live_audio_frame '{}')"
[ "$status" = 200 ] && [ "$(json 'j["frame"]')" = None ] || fail "get_live_audio_frame after stop $status $(head -c 300 "$out/body")"
status="$(call get_live_audio_performance_snapshot '{}')"
[ "$status" = 200 ] && [ "$(json 'j["active"]')" = False ] || fail "snapshot after stop $(cat "$out/body")"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "live audio test host: all passed"
