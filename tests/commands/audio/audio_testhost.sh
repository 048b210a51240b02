#!/usr/bin/env bash
# Audio files end to end through quorvane-testhost over HTTP, on files made with FFmpeg: the
# waveform of a 10 s tone, the analysis of a 30 s click track at 120 BPM with its progress
# events, an authored playback source under a lease, the mix of two files, and paths that
# look like protocols or options, which are only ever file names.
set -euo pipefail
host_exe="$1"
out="$(mktemp -d)"
trap 'kill "$pid" "${events_pid:-}" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$out"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/../../support/testhost_start.sh"
# The host's exit is checked at the end: its leak check leaves out the system libraries' own.
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../support" && pwd)/testhost_lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export XDG_CACHE_HOME="$out/cache"  # the audio caches go into the test's folder
host_exe="$(realpath "$host_exe")"
cd "$out"  # the host's folder, where a.wav and b.wav lie
start_testhost "$host_exe" "$out"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# call NAME JSON -> writes the body to $out/body, prints the status
call() {
  curl -sS -o "$out/body" -w '%{http_code}' -H "x-quorvane-token: $token" \
    -H 'content-type: application/json' --data "$2" "$base/invoke/$1"
}
# json EXPR: evaluates EXPR on the body parsed as `j`
json() { /usr/bin/python3 -c "import json,sys; j=json.load(open(sys.argv[1])); print($1)" "$out/body"; }
ffmpeg() { /usr/bin/ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

curl -sS -N -H "x-quorvane-token: $token" "$base/events" >"$out/events" &
events_pid=$!
for _ in $(seq 200); do grep -q '^: connected' "$out/events" && break; sleep 0.05; done
grep -q '^: connected' "$out/events" || fail "the event stream did not connect"

ffmpeg -f lavfi -i sine=frequency=440:sample_rate=44100:duration=10 -ac 2 "$out/ten.flac"
ffmpeg -f lavfi -i "aevalsrc=if(lt(mod(t\\,0.5)\\,0.01)\\,0.8*sin(2*PI*2000*t)\\,0):s=44100:d=30" \
  -ac 1 "$out/clicks.wav"
ffmpeg -f lavfi -i sine=frequency=300:sample_rate=48000:duration=2 -ac 1 "$out/a.wav"
ffmpeg -f lavfi -i sine=frequency=500:sample_rate=44100:duration=3 -ac 2 "$out/b.wav"

# The waveform of 10 s: 100 buckets a second, two numbers a bucket.
status="$(call get_audio_waveform "{\"path\":\"$out/ten.flac\"}")"
if [ "$status" = 200 ]; then
  [ "$(json 'j["rateHz"] == 100, len(j["peaks"]) // 2')" = "True 1000" ] \
    || fail "waveform $(json 'j["rateHz"], len(j["peaks"])')"
else
  fail "get_audio_waveform $status $(cat "$out/body")"
fi

# The analysis of the click track: its tempo, and progress rising to one final 1.0.
status="$(call analyze_audio "{\"path\":\"$out/clicks.wav\"}")"
if [ "$status" = 200 ]; then
  bpm="$(json 'j["tempo"]["bpm"]')"
  awk -v b="$bpm" 'BEGIN { exit !(b >= 119.5 && b <= 120.5) }' || fail "tempo $bpm"
else
  fail "analyze_audio $status $(cat "$out/body")"
fi
fractions() {
  grep 'quorvane:audio-analysis-progress' "$out/events" | grep -F "$out/clicks.wav" \
    | sed -E 's/.*"fraction":([^,}]*).*/\1/'
}
for _ in $(seq 200); do fractions | grep -qxE '1(\.0*)?' && break; sleep 0.05; done
fractions >"$out/fractions"
awk 'NR > 1 && $1 < last { bad = 1 } { last = $1 } $1 == 1 { ones++ }
     END { exit !(NR >= 2 && !bad && ones == 1 && last == 1) }' "$out/fractions" \
  || fail "progress fractions: $(tr '\n' ' ' <"$out/fractions")"

# An authored playback source under a lease: the 10 s source clipped and faded, rendered as
# a prepared WAV of the source's length; the release then answers true.
status="$(call reserve_timeline_audio_playback_source_lease '{}')"
if [ "$status" = 200 ]; then
  lease="$(json 'j')"
  envelope='{"clipStartSec":2,"clipEndSec":8,"fadeStartSec":0,"fadeEndSec":null,"fadeInSec":1,"fadeOutSec":1}'
  status="$(call prepare_timeline_audio_playback_source "{\"path\":\"$out/ten.flac\",\"envelope\":$envelope,\"leaseId\":\"$lease\"}")"
  if [ "$status" = 200 ]; then
    clip="$(json 'j["path"]')"
    [ "$(json 'j["leaseId"]')" = "$lease" ] || fail "authored lease $(cat "$out/body")"
    [ "$(soxi -r "$clip") $(soxi -c "$clip") $(soxi -b "$clip") $(soxi -s "$clip")" = "44100 2 16 441000" ] \
      || fail "authored file: $(soxi "$clip" 2>&1)"
  else
    fail "prepare_timeline_audio_playback_source $status $(cat "$out/body")"
  fi
  status="$(call release_timeline_audio_playback_source "{\"leaseId\":\"$lease\"}")"
  [ "$status" = 200 ] && [ "$(cat "$out/body")" = true ] \
    || fail "release_timeline_audio_playback_source $status $(cat "$out/body")"
else
  fail "reserve_timeline_audio_playback_source_lease $status $(cat "$out/body")"
fi

# The mix of two files lasts until the later one ends: b, entering at 1.5 s, ends at 4.5 s.
inputs="[{\"path\":\"$out/a.wav\",\"offsetSec\":0,\"id\":\"a\",\"gain\":1,\"muted\":false},"
inputs+="{\"path\":\"$out/b.wav\",\"offsetSec\":-1.5,\"id\":\"b\",\"gain\":0.5,\"muted\":false,\"fadeInSec\":0.5}]"
status="$(call prepare_audio_mix "{\"inputs\":$inputs}")"
if [ "$status" = 200 ]; then
  mix="$(json 'j["path"]')"
  [ "$(json 'j["leaseId"]')" = None ] || fail "mix lease $(cat "$out/body")"
  [ "$(soxi -r "$mix") $(soxi -c "$mix") $(soxi -b "$mix") $(soxi -s "$mix")" = "44100 2 16 198450" ] \
    || fail "mix file: $(soxi "$mix" 2>&1)"
else
  fail "prepare_audio_mix $status $(cat "$out/body")"
fi

# Names that FFmpeg would take as a protocol or an option are missing files in the host's
# folder (though a.wav and b.wav lie there), for every command that reads a file.
for name in 'concat:a.wav|b.wav' '-f'; do
  for command in get_audio_waveform analyze_audio; do
    status="$(call "$command" "{\"path\":\"$name\"}")"
    [ "$status" != 200 ] && grep -qF -- "$name" "$out/body" || fail "$command $name: $status $(cat "$out/body")"
  done
  status="$(call prepare_audio_mix "{\"inputs\":[{\"path\":\"$name\",\"offsetSec\":0,\"id\":\"x\",\"gain\":1,\"muted\":false}]}")"
  [ "$status" = 400 ] && [ "$(cat "$out/body")" = "audio file not found: $name" ] \
    || fail "prepare_audio_mix $name: $status $(cat "$out/body")"
done

# Still one final progress event, after everything else the host did.
[ "$(fractions | grep -cxE '1(\.0*)?')" = 1 ] || fail "final progress events: $(fractions | tr '\n' ' ')"

# The host ends on SIGTERM while a long analysis runs: the analysis is cancelled and waited
# for (its FFmpeg gone with it), and the exit is clean, without a sanitizer report.
ffmpeg -f lavfi -i sine=frequency=440:sample_rate=44100:duration=900 -ac 1 "$out/long.flac"
call analyze_audio "{\"path\":\"$out/long.flac\"}" >/dev/null 2>&1 &
call_pid=$!
for _ in $(seq 600); do
  grep 'quorvane:audio-analysis-progress' "$out/events" | grep -qF "$out/long.flac" && break
  sleep 0.05
done
grep 'quorvane:audio-analysis-progress' "$out/events" | grep -qF "$out/long.flac" \
  || fail "the long analysis sent no progress"
kill -TERM "$pid"
# The exit waits at most 5 s for the analysis; a host still there after 60 s hangs.
for _ in $(seq 1200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
if kill -0 "$pid" 2>/dev/null; then
  fail "the host did not end within 60 s of SIGTERM during an analysis"
  kill -KILL "$pid"
fi
end=0
wait "$pid" || end=$?
[ "$end" = 0 ] || fail "the host ended with $end during an analysis"
if grep -qE 'ERROR: (Address|Leak|UndefinedBehavior)Sanitizer|runtime error:' "$out/stderr"; then
  fail "sanitizer report at exit: $(grep -m1 -A12 -E 'ERROR: |runtime error:' "$out/stderr")"
fi
wait "$call_pid" || true
pgrep -f -- "$out/long.flac" >/dev/null && fail "an FFmpeg of the analysis outlived the host"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "audio test host: all passed"
