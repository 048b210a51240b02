#!/usr/bin/env bash
# The AI credit commands end to end through quorvane-testhost over HTTP, with a saved sign-in
# in a private Secret Service (run under tests/support/secret_service_run.sh) and a loopback
# fake of the backend (fake_ai_backend.mjs): the wallet passes through the request proxy; a
# PNG result is imported into the asset store and rendered as an image layer with its own
# pixels; an MP4 made with FFmpeg is imported as a video source with its probed size and frame
# rate. The AI session is exchanged once and no token shows in the host's output.
set -euo pipefail
host_exe="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
[ "${QV_SECRET_SERVICE:-}" = 1 ] || { echo "run under tests/support/secret_service_run.sh"; exit 1; }
out="$(mktemp -d)"
pid="" fake_pid=""
trap 'kill $pid $fake_pid 2>/dev/null || true; wait $pid $fake_pid 2>/dev/null || true; rm -rf "$out"' EXIT
source "$here/../../support/testhost_start.sh"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
call() {
  curl -sS -o "${3:-$out/body}" -w '%{http_code}' -H "x-quorvane-token: $token" \
    -H 'content-type: application/json' --data "$2" "$base/invoke/$1"
}

# The host's data and temporary folders stay inside this run.
export XDG_DATA_HOME="$out/data" TMPDIR="$out/tmp" QUORVANE_VIDEO_BACKEND=software
mkdir -p "$out/tmp"
refresh="e2e-refresh-$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
access="e2e-access-$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
account=acct-e2e
wallet='{"balance":1250,"currency":"credits","pending":[{"jobId":"job-1","amount":40}]}'

# The saved sign-in: the refresh token under the store's two attributes.
QV_REFRESH="$refresh" /usr/bin/python3 - <<'EOF_PY' || { echo "could not save the sign-in"; exit 1; }
import os, gi
gi.require_version("Secret", "1")
from gi.repository import Secret
schema = Secret.Schema.new("com.quorvane.editor.Secret", Secret.SchemaFlags.DONT_MATCH_NAME,
                           {"service": Secret.SchemaAttributeType.STRING,
                            "username": Secret.SchemaAttributeType.STRING})
assert Secret.password_store_sync(schema, {"service": "quorvane.auth", "username": "refresh_token"},
                                  Secret.COLLECTION_DEFAULT, "refresh_token.quorvane.auth",
                                  os.environ["QV_REFRESH"], None)
EOF_PY

ffmpeg -v error -f lavfi -i "gradients=s=64x48:c0=0xb06048:c1=0x60a070:c2=0x5868b0:n=3:x0=0:y0=0:x1=63:y1=47:seed=3" \
  -vf "format=rgba,drawbox=x=0:y=0:w=16:h=16:color=gray:t=fill" -frames:v 1 -y "$out/result.png"
ffmpeg -v error -i "$out/result.png" -f rawvideo -pix_fmt rgba -y "$out/result.rgba"
ffmpeg -v error -f lavfi -i testsrc2=size=80x60:rate=25:duration=1 -c:v libx264 -preset veryfast \
  -pix_fmt yuv420p -movflags +faststart -y "$out/result.mp4"

QV_FAKE_REFRESH_TOKEN="$refresh" QV_FAKE_ACCESS_TOKEN="$access" QV_FAKE_ACCOUNT_ID="$account" \
  QV_FAKE_WALLET="$wallet" node "$here/fake_ai_backend.mjs" "$out/requests.log" \
  "png-1=image/png=$out/result.png" "clip_1=video/mp4=$out/result.mp4" >"$out/fake.out" 2>"$out/fake.err" &
fake_pid=$!
for _ in $(seq 400); do grep -q '^listening ' "$out/fake.out" 2>/dev/null && break; sleep 0.05; done
fake_port="$(sed -n 's/^listening \([0-9]*\)$/\1/p' "$out/fake.out")"
[ -n "$fake_port" ] || { echo "the fake backend did not start: $(cat "$out/fake.err")"; exit 1; }
export QUORVANE_AUTH_BACKEND_URL="http://127.0.0.1:$fake_port"
start_testhost "$host_exe" "$out"

# The wallet through the request proxy, as the fake sent it.
status="$(call ai_credit_request "{\"method\":\"GET\",\"path\":\"/v1/ai/wallet\",\"expectedAccountId\":\"$account\"}")"
[ "$status" = 200 ] && [ "$(jq -cS . "$out/body")" = "$(jq -cS . <<<"$wallet")" ] \
  || fail "ai_credit_request wallet: $status $(cat "$out/body")"

# The PNG result: stored under the content id of its bytes with the result's name.
status="$(call ai_credit_import_asset "{\"assetId\":\"png-1\",\"expectedAccountId\":\"$account\"}" "$out/meta")"
[ "$status" = 200 ] || fail "ai_credit_import_asset: $status $(cat "$out/meta")"
png_id="asset-sha256-$(sha256sum "$out/result.png" | cut -c1-64)"
[ "$(jq -r '[.assetId, .filename, .width, .height, .mime] | map(tostring) | join(" ")' "$out/meta")" \
  = "$png_id quorvane-ai-png-1.png 64 48 image/png" ] || fail "asset meta: $(cat "$out/meta")"
status="$(call create_blank_project '{"width":64,"height":48,"colorSpace":"srgb"}')"
[ "$status" = 200 ] || fail "create_blank_project $status $(cat "$out/body")"
layer="{\"kind\":\"effect\",\"id\":\"result\",\"type\":\"image\",\"enabled\":true,\"order\":0,\"parameters\":{\"assetId\":\"$png_id\",\"assetFilename\":\"quorvane-ai-png-1.png\",\"assetWidth\":64,\"assetHeight\":48,\"assetMime\":\"image/png\"}}"
status="$(call render_effect_stack "{\"items\":[$layer],\"scale\":1}" "$out/render")"
[ "$status" = 200 ] || fail "render_effect_stack $status $(head -c 300 "$out/render")"
# The answer: the 18-byte header, then 64 x 48 RGBA pixels: those of the PNG, decoded for the
# sRGB canvas, which leaves every byte as it is.
/usr/bin/python3 - "$out/render" "$out/result.rgba" <<'EOF_PY' || fail "the rendered layer differs from the PNG"
import sys
import numpy as np
frame = np.frombuffer(open(sys.argv[1], "rb").read()[18:], np.uint8)
png = np.frombuffer(open(sys.argv[2], "rb").read(), np.uint8)
assert frame.size == png.size == 64 * 48 * 4, (frame.size, png.size)
worst = np.abs(frame.astype(int) - png.astype(int)).max()
assert worst == 0, f"largest difference {worst}"
assert len(set(frame[0::4])) > 8, "the frame shows no picture"
EOF_PY

# The MP4 result: written under its digest's name, probed, registered as a video source.
status="$(call ai_credit_import_video "{\"assetId\":\"clip_1\",\"expectedAccountId\":\"$account\"}" "$out/video")"
[ "$status" = 200 ] || fail "ai_credit_import_video: $status $(cat "$out/video")"
mp4_name="quorvane-ai-clip_1-$(sha256sum "$out/result.mp4" | cut -c1-16).mp4"
/usr/bin/python3 - "$out/video" "$mp4_name" "$(stat -c %s "$out/result.mp4")" <<'EOF_PY' || fail "video import: $(cat "$out/video")"
import json, sys
answer = json.load(open(sys.argv[1]), object_pairs_hook=lambda pairs: pairs)
keys = [k for k, _ in answer]
assert keys == ["videoId", "videoPath", "filename", "mime", "width", "height", "fps", "frameCount",
                "metadata", "byteLen"], keys
a = dict(answer)
assert a["videoId"].startswith("video-"), a["videoId"]
assert a["filename"] == sys.argv[2] and a["videoPath"].endswith("/quorvane-generated-video/" + sys.argv[2]), a
assert (a["mime"], a["width"], a["height"], a["fps"], a["frameCount"]) == ("video/mp4", 80, 60, 25.0, 25), a
assert a["byteLen"] == int(sys.argv[3]), a["byteLen"]
EOF_PY
video_path="$(jq -r .videoPath "$out/video")"
[[ "$video_path" == "$out/tmp/"* ]] && cmp -s "$video_path" "$out/result.mp4" \
  || fail "the video file $video_path is not the downloaded bytes in the run's temporary root"
video_id="$(jq -r .videoId "$out/video")"
status="$(call decode_video_frame "{\"videoId\":\"$video_id\",\"frame\":3}" "$out/frame")"
[ "$status" = 200 ] && [ "$(od -An -t u4 -N 8 "$out/frame" | tr -s ' ')" = " 80 60" ] \
  || fail "decode_video_frame of the import: $status"

# One AI-session exchange served all three calls, each with the AI token; no token in output.
expected_log='{"method":"POST","path":"/desktop/auth/ai-session","authorized":true}
{"method":"GET","path":"/v1/ai/wallet","authorized":true}
{"method":"GET","path":"/v1/ai/assets/png-1/content","authorized":true}
{"method":"GET","path":"/v1/ai/assets/clip_1/content","authorized":true}'
[ "$(cat "$out/requests.log")" = "$expected_log" ] || fail "requests at the fake: $(cat "$out/requests.log")"
for secret in "$refresh" "$access"; do
  if grep -q "$secret" "$out/stdout" "$out/stderr"; then fail "a token shows in the host's output"; fi
done

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "AI credit commands through the test host: all passed"
