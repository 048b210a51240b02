#!/usr/bin/env bash
# The quorvane-testhost executable checked with curl: start line, command errors, exact name
# matching and the 403 answers of its admission.
set -euo pipefail
host_exe="$1"
out="$(mktemp -d)"
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$out"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/../support/testhost_start.sh"
start_testhost "$host_exe" "$out"
failures=0

# expect STATUS BODY -- curl arguments...
expect() {
  local want_status="$1" want_body="$2"
  shift 2
  local got status
  got="$(curl -sS -o "$out/body" -w '%{http_code}' "$@")"
  status="$got"
  if [ "$status" != "$want_status" ] || { [ -n "$want_body" ] && [ "$(cat "$out/body")" != "$want_body" ]; }; then
    echo "FAIL: curl $* -> $status '$(cat "$out/body")', want $want_status '$want_body'"
    failures=$((failures + 1))
  fi
}

auth=(-H "x-quorvane-token: $token" -H 'content-type: application/json' --data '{}')
expect 400 "Command foo not found" "${auth[@]}" "$base/invoke/foo"
expect 400 "Command load_image  not found" "${auth[@]}" "$base/invoke/load_image%20"
expect 400 "Command load_imag not found" "${auth[@]}" "$base/invoke/load_imag"
expect 400 "Command acknowledge_realtime_output_presentation_flushx not found" "${auth[@]}" \
  "$base/invoke/acknowledge_realtime_output_presentation_flushx"
# A plug-in command this build does not have (the updater), admitted for the editor page.
expect 400 "Command plugin:updater|check is not available in this build" "${auth[@]}" \
  "$base/invoke/plugin%3Aupdater%7Ccheck"
expect 200 '{"enabled":false,"excluded":false,"queuedEvents":0,"droppedEvents":0,"disclosureVersion":null,"configurationToken":null}' \
  "${auth[@]}" "$base/invoke/product_analytics_status"
expect 200 "null" -H "x-quorvane-token: $token" -H 'content-type: application/json' \
  --data '{"record":{"level":"info","message":"from curl"}}' "$base/invoke/log_from_frontend"
# A token that differs in its last digit.
if [ "${token: -1}" = 0 ]; then wrong="${token%?}1"; else wrong="${token%?}0"; fi
expect 403 "" -H "x-quorvane-token: $wrong" --data '{}' "$base/invoke/log_from_frontend"
expect 403 "" "${auth[@]}" -H 'Origin: http://evil.example' "$base/invoke/log_from_frontend"
expect 403 "" "${auth[@]}" -H 'Host: evil.example' "$base/invoke/log_from_frontend"
expect 403 "" --data '{}' "$base/invoke/log_from_frontend"
expect 303 "" -c "$out/jar" "$base/?token=$token"
# The session cookie opens the embedded front end's page, sent with its policy.
expect 200 "" -b "$out/jar" -D "$out/headers" "$base/"
grep -qi '^content-security-policy: ' "$out/headers" || { echo "FAIL: page without policy"; failures=$((failures + 1)); }
grep -q 'HttpOnly' "$out/jar" || grep -q '#HttpOnly_' "$out/jar" || { echo "FAIL: cookie not HttpOnly"; failures=$((failures + 1)); }
if grep -q "$token" "$out/stderr"; then echo "FAIL: the token was written to stderr"; failures=$((failures + 1)); fi

# Paths of the embedded front end: STATUS CONTENT-TYPE ("_" for a space) PATH. A path that names no file
# answers the editor page; "." and ".." segments, also escaped, and NUL name nothing. Escapes
# are decoded once: "%252e" is the three characters "%2e", which no file's name holds.
while read -r want_status want_type path; do
  got="$(curl -sS --path-as-is -b "$out/jar" -o /dev/null -w '%{http_code} %{content_type}' "$base$path")"
  want_type="${want_type//_/ }"
  if [ "$got" != "$want_status $want_type" ]; then
    echo "FAIL: $path -> '$got', want '$want_status $want_type'"
    failures=$((failures + 1))
  fi
done <<'PATHS'
200 text/html;_charset=utf-8 /index
200 text/html;_charset=utf-8 /realtime-output?x=1
200 image/svg+xml /favicon.svg
200 image/svg+xml /favicon%2esvg
200 text/html;_charset=utf-8 /no/such/file.js
200 text/html;_charset=utf-8 /favicon%252esvg
404 text/plain;_charset=utf-8 /../index.html
404 text/plain;_charset=utf-8 /%2e%2e/index.html
404 text/plain;_charset=utf-8 /assets/%2E%2E/index.html
404 text/plain;_charset=utf-8 /index.html%00
PATHS

# A second host on another port, its address opened in the same cookie jar (cookies ignore
# ports): each host keeps its own session, and both pages keep calling commands.
first_base="$base" first_pid="$pid"
mkdir -p "$out/second"
start_testhost "$host_exe" "$out/second"
second_base="$base" second_pid="$pid"
pid="$first_pid"
trap 'kill "$first_pid" "$second_pid" 2>/dev/null || true; wait "$first_pid" "$second_pid" 2>/dev/null || true; rm -rf "$out"' EXIT
expect 303 "" -b "$out/jar" -c "$out/jar" "$second_base/?token=$token"
[ "$(grep -c 'quorvane_session_' "$out/jar")" = 2 ] \
  || { echo "FAIL: the jar does not hold one cookie per host: $(cat "$out/jar")"; failures=$((failures + 1)); }
for b in "$first_base" "$second_base" "$first_base"; do
  expect 200 "" -b "$out/jar" "$b/"
  expect 200 "null" -b "$out/jar" -H "Origin: $b" -H 'content-type: application/json' \
    --data '{"record":{"level":"info","message":"from the shared jar"}}' "$b/invoke/log_from_frontend"
done
[ "$failures" -eq 0 ] && echo "all curl checks passed"
exit "$failures"
