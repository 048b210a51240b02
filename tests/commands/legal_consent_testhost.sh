#!/usr/bin/env bash
# The legal consent through quorvane-testhost over HTTP, then its effect at the next start of
# the editor: set_legal_consent stores the trimmed version with its moment of acceptance and
# answers null; a blank version fails and leaves the record as it was; the editor started
# afterwards (under Xvfb) reads the record and reports to its crash-report endpoint, here a
# loopback HTTP server that receives the run's session envelope. Also: a command body with a
# NUL byte after a JSON text is no JSON text, and a control-input config naming a member
# twice is an argument error.
set -euo pipefail
host_exe="$1"
editor_exe="$2"
out="$(mktemp -d)"
# The editor starts its crash companion while it starts up, after the session report this
# test waits for; a companion still starting when the editor ends would make its socket
# folder again inside $out after the folder is removed. So the editor is held while its
# children are named, and the folder goes only once they have ended too.
running() { [ -e "/proc/$1" ] && ! grep -q '^[^ ]* ([^)]*) Z' "/proc/$1/stat" 2>/dev/null; }
cleanup() {
  local children=""
  if [ -n "${editor_pid:-}" ] && kill -STOP "$editor_pid" 2>/dev/null; then
    children="$(pgrep -P "$editor_pid" || true)"
    kill $children 2>/dev/null || true
    kill -CONT "$editor_pid" 2>/dev/null || true
  fi
  kill "${pid:-}" "${editor_pid:-}" "${server_pid:-}" "${xvfb_pid:-}" 2>/dev/null || true
  wait 2>/dev/null || true
  for child in $children; do
    for _ in $(seq 200); do running "$child" || break; sleep 0.05; done
  done
  rm -rf "$out"
}
trap cleanup EXIT
mkdir -p "$out/home" "$out/config" "$out/data" "$out/cache" "$out/tmp" "$out/runtime"
chmod 700 "$out/runtime"
export HOME="$out/home" XDG_CONFIG_HOME="$out/config" XDG_DATA_HOME="$out/data" \
  XDG_CACHE_HOME="$out/cache" TMPDIR="$out/tmp" XDG_RUNTIME_DIR="$out/runtime"
unset SENTRY_DSN
record="$out/config/com.quorvane.editor/legal_consent.json"

source "$(dirname "${BASH_SOURCE[0]}")/../support/testhost_start.sh"
start_testhost "$host_exe" "$out"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# call NAME BODY_FILE -> writes the body to $out/body, prints the status
call() {
  curl -sS -o "$out/body" -w '%{http_code}' -H "x-quorvane-token: $token" \
    -H 'content-type: application/json' --data-binary "@$2" "$base/invoke/$1"
}
body() { printf '%s' "$1" >"$out/request"; echo "$out/request"; }

status="$(call set_legal_consent "$(body '{"version":" 2.1 "}')")"
[ "$status" = 200 ] && [ "$(cat "$out/body")" = null ] || fail "set_legal_consent $status $(cat "$out/body")"
python3 - "$record" <<'EOF' || fail "record text: $(cat "$record" 2>/dev/null)"
import re, sys
text = open(sys.argv[1], "rb").read().decode("utf-8")
form = r'\{\n  "accepted_version": "2\.1",\n  "accepted_at": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00"\n\}'
sys.exit(0 if re.fullmatch(form, text) else 1)
EOF
cp "$record" "$out/record.before"
status="$(call set_legal_consent "$(body '{"version":"  "}')")"
[ "$status" = 400 ] && [ "$(cat "$out/body")" = "legal consent version must not be empty" ] \
  || fail "blank version: $status $(cat "$out/body")"
cmp -s "$record" "$out/record.before" || fail "a blank version changed the record"
status="$(call set_legal_consent "$(body '{}')")"
[ "$status" = 400 ] && [ "$(cat "$out/body")" = "invalid args \`version\` for command \`set_legal_consent\`: command set_legal_consent missing required key version" ] \
  || fail "missing version: $status $(cat "$out/body")"

# A NUL byte after the JSON text: refused; the same text alone still reads the path.
printf '{"path":"/x.png"}\0garbage' >"$out/nul"
status="$(call load_image "$out/nul")"
[ "$status" = 400 ] && [ "$(cat "$out/body")" = "invalid args \`path\` for command \`load_image\`: the arguments are not a JSON text" ] \
  || fail "NUL body: $status $(cat "$out/body")"
status="$(call load_image "$(body '{"path":"/x.png"}')")"
[ "$status" = 400 ] && grep -q '^Failed to open image: ' "$out/body" \
  || fail "plain body: $status $(cat "$out/body")"
# A member named twice in the control-input config is an argument error; one alone starts.
osc="$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
status="$(call start_control_input "$(body "{\"config\":{\"oscPort\":$osc,\"oscPort\":$osc}}")")"
[ "$status" = 400 ] && [ "$(cat "$out/body")" = "invalid args \`config\` for command \`start_control_input\`: duplicate field \`oscPort\`" ] \
  || fail "duplicated oscPort: $status $(cat "$out/body")"
status="$(call start_control_input "$(body "{\"config\":{\"oscPort\":$osc}}")")"
[ "$status" = 200 ] && grep -q "\"oscPort\":$osc" "$out/body" || fail "single oscPort: $status $(cat "$out/body")"

kill "$pid"
wait "$pid" 2>/dev/null || true
pid=""

# The next start of the editor: reports go to the endpoint of SENTRY_DSN now that consent
# exists, and the first is the run's session.
python3 -u - "$out/envelopes" >"$out/server.port" <<'EOF' &
import http.server, sys
class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        data = self.rfile.read(int(self.headers.get("content-length", 0)))
        with open(sys.argv[1], "ab") as f:
            f.write(self.path.encode() + b"\n" + data + b"\n")
        self.send_response(200)
        self.send_header("content-length", "2")
        self.end_headers()
        self.wfile.write(b"{}")
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_port, flush=True)
server.serve_forever()
EOF
server_pid=$!
for _ in $(seq 100); do [ -s "$out/server.port" ] && break; sleep 0.05; done
port="$(cat "$out/server.port")"

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$out/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$out/display" ] && break; sleep 0.05; done
DISPLAY=":$(cat "$out/display")" SENTRY_DSN="http://0123456789abcdef0123456789abcdef@127.0.0.1:$port/42" \
  "$editor_exe" >"$out/editor.stdout" 2>"$out/editor.stderr" &
editor_pid=$!
for _ in $(seq 200); do
  grep -q '"type":"session"' "$out/envelopes" 2>/dev/null && break
  sleep 0.1
done
grep -q '^/api/42/envelope/$' "$out/envelopes" 2>/dev/null && grep -q '"type":"session"' "$out/envelopes" \
  && grep -q '"init":true' "$out/envelopes" \
  || fail "no session envelope from the editor: $(cat "$out/envelopes" 2>/dev/null) $(tail -5 "$out/editor.stderr")"

[ "$failures" = 0 ] || exit 1
echo "legal consent through the test host: ok"
