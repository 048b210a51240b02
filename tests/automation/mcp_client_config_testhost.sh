#!/usr/bin/env bash
# The MCP client configuration that pairing hands out, started as an AI client starts it:
# quorvane-testhost pairs a client (AI control on), and the configuration's command with its
# arguments serves MCP on standard input and output. Its handshake answers, and a tool call
# reaches this host's /rpc and comes back with the paired client's connection status. A
# malformed MCP command line of the same program gets the usage line and exit code 1.
set -euo pipefail
host_exe="$1"
out="$(mktemp -d)"
cleanup() {
  kill "${pid:-}" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$out"
}
trap cleanup EXIT
mkdir -p "$out/home" "$out/config" "$out/data" "$out/cache" "$out/tmp" "$out/runtime" "$out/roots"
chmod 700 "$out/runtime"
export HOME="$out/home" XDG_CONFIG_HOME="$out/config" XDG_DATA_HOME="$out/data" \
  XDG_CACHE_HOME="$out/cache" TMPDIR="$out/tmp" XDG_RUNTIME_DIR="$out/runtime" \
  QUORVANE_DISABLE_GPU=1

source "$(dirname "${BASH_SOURCE[0]}")/../support/testhost_start.sh"
start_testhost "$host_exe" "$out"

python3 - "$base" "$token" "$out/roots" <<'PY'
import json, subprocess, sys, urllib.request

base, token, roots = sys.argv[1:]

def invoke(name, args):
    req = urllib.request.Request(f"{base}/invoke/{name}", data=json.dumps(args).encode(),
                                 headers={"x-quorvane-token": token, "content-type": "application/json"})
    with urllib.request.urlopen(req, timeout=30) as r:
        return json.loads(r.read())

invoke("set_automation_control_enabled", {"enabled": True})
paired = invoke("pair_mcp_client", {"name": "agent", "edit": False, "readRoots": [roots], "writeRoots": []})
server = paired["config"]["mcpServers"]["quorvane"]
lines = [
    {"jsonrpc": "2.0", "id": 1, "method": "initialize",
     "params": {"protocolVersion": "2025-06-18", "capabilities": {}, "clientInfo": {"name": "t", "version": "1"}}},
    {"jsonrpc": "2.0", "method": "notifications/initialized"},
    {"jsonrpc": "2.0", "id": 2, "method": "tools/call", "params": {"name": "quorvane_connection_status", "arguments": {}}},
]
proc = subprocess.Popen([server["command"], *server["args"]], stdin=subprocess.PIPE,
                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
answers = {}
for line in lines:
    proc.stdin.write((json.dumps(line) + "\n").encode())
    proc.stdin.flush()
    if "id" in line:
        reply = proc.stdout.readline()
        if not reply:
            proc.kill()
            sys.exit(f"FAIL: the configured command ended without answering: {proc.stderr.read().decode()!r}")
        answers[line["id"]] = json.loads(reply)
proc.stdin.close()
code = proc.wait(timeout=30)
failures = []
if answers[1].get("result", {}).get("serverInfo", {}).get("name") != "quorvane":
    failures.append(f"initialize: {answers[1]}")
result = answers[2].get("result", {})
data = result.get("structuredContent", {}).get("data", {})
if result.get("isError") is not False or data.get("connected") is not True or \
        data.get("client", {}).get("id") != paired["client"]["id"]:
    failures.append(f"connection status: {answers[2]}")
if code != 0:
    failures.append(f"exit code {code}")
bad = subprocess.run([server["command"], "--mcp", "--connection"], stdin=subprocess.DEVNULL,
                     capture_output=True, timeout=30)
if bad.returncode != 1 or bad.stdout or \
        bad.stderr != b"quorvane MCP: Usage: quorvane --mcp --connection <connection-file>\n":
    failures.append(f"malformed MCP command line: {bad.returncode} {bad.stdout!r} {bad.stderr!r}")
for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
PY
