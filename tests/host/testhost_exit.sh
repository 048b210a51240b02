#!/usr/bin/env bash
# quorvane-testhost's process life: the Canvas Output window line of --open-realtime-output,
# the end of the process when the page approves the exit (the exit handshake passes), and the
# end on SIGTERM, at once even while a client holds an idle keep-alive connection.
set -euo pipefail
host_exe="$1"
out="$(mktemp -d)"
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; [ -n "${ffmpeg_pid:-}" ] && kill "$ffmpeg_pid" 2>/dev/null; rm -rf "$out"' EXIT
export XDG_DATA_HOME="$out/data"

source "$(dirname "${BASH_SOURCE[0]}")/../support/testhost_start.sh"
start() { start_testhost "$host_exe" "$out" "$@"; }

# Waits for the host to end; fails unless it ends with `want` within 10 s.
expect_exit() {
  local want="$1" code=0
  for _ in $(seq 200); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  if kill -0 "$pid" 2>/dev/null; then echo "FAIL: the host is still running"; exit 1; fi
  wait "$pid" || code=$?
  pid=""
  [ "$code" = "$want" ] || { echo "FAIL: exit code $code, want $want"; cat "$out/stderr"; exit 1; }
}

call() {
  curl -sS -o /dev/null -w '%{http_code}' -H "x-quorvane-token: $token" \
    -H 'content-type: application/json' -d "$2" "$base/invoke/$1"
}

# The Canvas Output window line, with a token of its own that acts as that window.
start --open-realtime-output
for _ in $(seq 100); do
  grep -q '^quorvane-testhost window ' "$out/stdout" && break
  sleep 0.05
done
window_line="$(sed -n 2p "$out/stdout")"
[[ "$window_line" =~ ^quorvane-testhost\ window\ realtime-output\ at\ http://127\.0\.0\.1:[0-9]+/realtime-output\.html\?token=([0-9a-f]{64})$ ]] \
  || { echo "FAIL: bad window line: $window_line"; exit 1; }
[ "${BASH_REMATCH[1]}" != "$token" ] || { echo "FAIL: the windows share a token"; exit 1; }
kill -TERM "$pid"
expect_exit 0

# Without --open-realtime-output there is no second line.
start
[ "$(call 'plugin%3Awindow%7Cminimize' '{"label":"main"}')" = 200 ] || { echo "FAIL: minimize"; exit 1; }
sleep 0.2
[ "$(wc -l <"$out/stdout" | tr -d ' ')" -ge 1 ] && ! grep -q '^quorvane-testhost window ' "$out/stdout" \
  || { echo "FAIL: a window line without the switch"; exit 1; }
# The page declared itself ready and approves: the exit handshake lets the exit through.
[ "$(call set_app_exit_guard_ready '{"ready":true}')" = 200 ] || { echo "FAIL: ready"; exit 1; }
[ "$(call approve_app_exit '{}')" = 200 ] || { echo "FAIL: approve"; exit 1; }
expect_exit 0
# SIGTERM while a client holds an idle keep-alive connection: the host closes it at once
# and ends well within the keep-alive time (30 s) instead of waiting it out.
start
python3 - "$base" "$token" "$out" <<'EOF_PY' &
import os, socket, sys
base, token, out = sys.argv[1:4]
host, port = base.removeprefix("http://").split(":")
s = socket.create_connection((host, int(port)))
body = b'{"record":{"level":"info","message":"idle keep-alive"}}'
s.sendall(b"POST /invoke/log_from_frontend HTTP/1.1\r\nHost: %s:%s\r\n" % (host.encode(), port.encode())
          + b"x-quorvane-token: " + token.encode() + b"\r\ncontent-type: application/json\r\n"
          + b"Connection: keep-alive\r\ncontent-length: %d\r\n\r\n" % len(body) + body)
answer = b""
while b"\r\n\r\n" not in answer or not answer.endswith(b"null"):
    chunk = s.recv(4096)
    if not chunk:
        sys.exit("the connection closed before the answer")
    answer += chunk
assert answer.startswith(b"HTTP/1.1 200"), answer
open(os.path.join(out, "idle-ready"), "w").close()
# Idle from here on: the next thing on the connection is its end, from the host.
if s.recv(1) == b"":
    open(os.path.join(out, "idle-closed"), "w").close()
EOF_PY
client_pid=$!
for _ in $(seq 200); do [ -e "$out/idle-ready" ] && break; sleep 0.05; done
[ -e "$out/idle-ready" ] || { echo "FAIL: no answer on the keep-alive connection"; exit 1; }
kill -TERM "$pid"
expect_exit 0
wait "$client_pid" || { echo "FAIL: the keep-alive client failed"; exit 1; }
[ -e "$out/idle-closed" ] || { echo "FAIL: the idle connection was not closed by the host"; exit 1; }
# An approved exit while an animation export renders and encodes: the export is cancelled, so
# the process ends at once instead of finishing the export first, its FFmpeg child ends with it
# and neither the file nor its partial temporary remains.
start
# The setup hook's encoder probe runs FFmpeg children of its own; the export's comes after.
for _ in $(seq 400); do grep -q 'ffmpeg encoder probe complete' "$out/stdout" && break; sleep 0.05; done
[ "$(call create_blank_project '{"width":640,"height":360,"colorSpace":"srgb"}')" = 200 ] \
  || { echo "FAIL: create_blank_project"; exit 1; }
items='[{"kind":"effect","id":"bc","type":"image_correction","enabled":true,"order":0,"parameters":{"brightnessContrast":{"brightness":0,"contrast":0}}}]'
project='{"id":"exit","name":"E","duration":3600,"frameRate":30,"frameStep":1,"createdAt":"","updatedAt":"","tracks":[]}'
config="{\"outputPath\":\"$out/long.mp4\",\"format\":\"mp4\",\"codec\":\"h264\",\"quality\":50,\"resolution\":[0,0],\"frameRate\":30,\"keepFrames\":false}"
curl -sS -o /dev/null -H "x-quorvane-token: $token" -H 'content-type: application/json' -d "{\"project\":$project,\"items\":$items,\"config\":$config}" "$base/invoke/export_animation" &
export_pid=$!
ffmpeg_pid=""
for _ in $(seq 400); do
  ffmpeg_pid="$(pgrep -P "$pid" -f '^[^ ]*ffmpeg .*pipe:0' || true)"
  [ -n "$ffmpeg_pid" ] && break
  sleep 0.05
done
[ -n "$ffmpeg_pid" ] || { echo "FAIL: the export started no FFmpeg"; exit 1; }
[ "$(call set_app_exit_guard_ready '{"ready":true}')" = 200 ] || { echo "FAIL: ready"; exit 1; }
[ "$(call approve_app_exit '{}')" = 200 ] || { echo "FAIL: approve"; exit 1; }
expect_exit 0
wait "$export_pid" 2>/dev/null || true
! kill -0 "$ffmpeg_pid" 2>/dev/null || { echo "FAIL: FFmpeg $ffmpeg_pid outlived the editor"; exit 1; }
ffmpeg_pid=""
leftovers="$(find "$out" -maxdepth 1 -name '*long*')"
[ -z "$leftovers" ] || { echo "FAIL: the cancelled export left $leftovers"; exit 1; }
echo "testhost exit: all passed"
