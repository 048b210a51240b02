#!/usr/bin/env bash
# quorvane-testhost has no native presentation surface: switching the native canvas on
# answers a lifecycle without a session and logs why, so the page keeps drawing itself.
set -euo pipefail
host_exe="$1"
out="$(mktemp -d)"
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$out"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/../support/testhost_start.sh"
start_testhost "$host_exe" "$out"
failures=0

invoke() {
  curl -sS -o "$out/body" -w '%{http_code}' -H "x-quorvane-token: $token" \
    -H 'content-type: application/json' --data "$2" "$base/invoke/$1"
}

none='{"session":0,"epoch":0,"initialized":false,"revealed":false,"presentSequence":0,"handoffNonce":0}'
status="$(invoke set_native_present_enabled '{"enabled":true}')"
if [ "$status" != 200 ] || [ "$(cat "$out/body")" != "$none" ]; then
  echo "FAIL: enable -> $status '$(cat "$out/body")', want 200 '$none'"
  failures=$((failures + 1))
fi
want='native present init failed; frontend keeps the DOM canvas error=window_handle: not a GTK host'
if ! grep -qF "$want" "$out/stdout"; then
  echo "FAIL: no warning '$want' in: $(cat "$out/stdout")"
  failures=$((failures + 1))
fi
# Nothing installed: the clear of any identity is stale, and health knows no owner.
status="$(invoke clear_pending_native_frame '{"expectedSession":1,"expectedEpoch":0,"expectedHandoffNonce":1,"drainBeforeClear":true}')"
if [ "$status" != 200 ] || [ "$(cat "$out/body")" != null ]; then
  echo "FAIL: clear -> $status '$(cat "$out/body")', want 200 null"
  failures=$((failures + 1))
fi
health='{"admission":{"state":"known","owner":null},"session":0,"epoch":0,"initialized":false,"revealed":false,"presentSequence":0,"handoffNonce":0,"healthy":false,"layerBusy":false,"layerAttached":false,"layerVisible":false}'
status="$(invoke get_native_present_health '{}')"
if [ "$status" != 200 ] || [ "$(cat "$out/body")" != "$health" ]; then
  echo "FAIL: health -> $status '$(cat "$out/body")', want 200 '$health'"
  failures=$((failures + 1))
fi
# A frame command called with JSON arguments and valid identity headers is refused for its
# body: the headers reach the command whatever the body.
status="$(curl -sS -o "$out/body" -w '%{http_code}' -H "x-quorvane-token: $token" \
  -H 'content-type: application/json' -H 'x-quorvane-native-present-session: 1' \
  -H 'x-quorvane-native-present-handoff-nonce: 1' --data '{}' "$base/invoke/native_present_frame")"
want='native_present_frame expects a raw byte body'
if [ "$status" != 400 ] || [ "$(cat "$out/body")" != "$want" ]; then
  echo "FAIL: JSON frame -> $status '$(cat "$out/body")', want 400 '$want'"
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] && echo "all native present checks passed"
exit "$failures"
