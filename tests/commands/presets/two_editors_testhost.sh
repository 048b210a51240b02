#!/usr/bin/env bash
# Two editors at once over one data folder (two quorvane-testhost processes): each has read the
# user presets and the recent files before the other changes them, then each saves a preset
# and adds a recent image. An editor started afterwards lists both presets and both images,
# and a change in the second editor keeps the first editor's work.
set -euo pipefail
host_exe="$1"
out="$(mktemp -d)"
cleanup() {
  kill "${pid_a:-}" "${pid_b:-}" "${pid:-}" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$out"
}
trap cleanup EXIT
mkdir -p "$out/tmp" "$out/home" "$out/data" "$out/cache" "$out/work" "$out/a" "$out/b" "$out/c"
export TMPDIR="$out/tmp" HOME="$out/home" XDG_DATA_HOME="$out/data" XDG_CACHE_HOME="$out/cache"
source "$(dirname "${BASH_SOURCE[0]}")/../../support/testhost_start.sh"

python3 - "$out/work" <<'EOF_PY'
import struct, sys, zlib
def png(path, rgb):
    w = h = 4
    rows = b"".join(b"\0" + bytes(rgb) * w for _ in range(h))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    open(path, "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                           + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
png(f"{sys.argv[1]}/first.png", (200, 30, 30))
png(f"{sys.argv[1]}/second.png", (30, 30, 200))
EOF_PY

start_testhost "$host_exe" "$out/a"
pid_a=$pid base_a=$base token_a=$token
start_testhost "$host_exe" "$out/b"
pid_b=$pid base_b=$base token_b=$token

cat >"$out/client.py" <<'EOF_PY'
import json, sys, urllib.request, urllib.error
def call(base, token, name, args):
    req = urllib.request.Request(f"{base}/invoke/{name}", data=json.dumps(args).encode(),
                                 headers={"x-quorvane-token": token, "content-type": "application/json"})
    try:
        with urllib.request.urlopen(req) as r:
            return json.loads(r.read().decode())
    except urllib.error.HTTPError as e:
        raise SystemExit(f"FAIL: {name} answered {e.code}: {e.read().decode()}")
def user_presets(base, token):
    return [p["name"] for p in call(base, token, "get_presets", {}) if not p["builtin"]]
def recent(base, token):
    return [e["path"] for e in call(base, token, "get_recent_files", {})]
EOF_PY

python3 - "$base_a" "$token_a" "$base_b" "$token_b" "$out" <<'EOF_PY'
import sys
sys.path.insert(0, sys.argv[5])
from client import call, user_presets, recent
a, b, work = sys.argv[1:3], sys.argv[3:5], sys.argv[5] + "/work"
# Both editors have read the lists before either changes them.
for editor in (a, b):
    assert user_presets(*editor) == [] and recent(*editor) == []
call(*a, "save_preset", {"preset": {"id": "", "name": "From the first", "items": []}})
call(*b, "save_preset", {"preset": {"id": "", "name": "From the second", "items": []}})
call(*a, "add_recent_file", {"path": f"{work}/first.png", "width": 4, "height": 4})
call(*b, "add_recent_file", {"path": f"{work}/second.png", "width": 4, "height": 4})
EOF_PY
kill "$pid_a" "$pid_b"
wait "$pid_a" "$pid_b" 2>/dev/null || true
unset pid_a pid_b

start_testhost "$host_exe" "$out/c"
python3 - "$base" "$token" "$out" <<'EOF_PY'
import sys
sys.path.insert(0, sys.argv[3])
from client import user_presets, recent
work = sys.argv[3] + "/work"
failures = []
presets = user_presets(sys.argv[1], sys.argv[2])
if presets != ["From the first", "From the second"]:
    failures.append(f"presets after a restart: {presets}")
paths = recent(sys.argv[1], sys.argv[2])
if paths != [f"{work}/second.png", f"{work}/first.png"]:
    failures.append(f"recent files after a restart: {paths}")
for f in failures:
    print("FAIL:", f)
if failures:
    sys.exit(1)
print("2 passed, 0 failed")
EOF_PY
