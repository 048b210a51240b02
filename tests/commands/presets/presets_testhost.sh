#!/usr/bin/env bash
# The preset commands through quorvane-testhost over HTTP, with the app-data and cache folders
# in a folder of the test's own: the gallery lists the 41 built-in presets, a preset given
# with a member twice is refused, a saved preset is exported and imported again under a new
# id, a damaged store file is kept aside while the built-ins stay listed, and the demo
# photograph of a built-in preset is written into preset-demos.
set -euo pipefail
host_exe="$1"
out="$(mktemp -d)"
cleanup() {
  kill "${pid:-}" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$out"
}
trap cleanup EXIT
mkdir -p "$out/tmp" "$out/home" "$out/data" "$out/cache"
export TMPDIR="$out/tmp" HOME="$out/home" XDG_DATA_HOME="$out/data" XDG_CACHE_HOME="$out/cache"
source "$(dirname "${BASH_SOURCE[0]}")/../../support/testhost_start.sh"

mkdir -p "$out/data/com.quorvane.editor"
printf 'not json' >"$out/data/com.quorvane.editor/effect-presets.json"
start_testhost "$host_exe" "$out"
python3 - "$base" "$token" "$out" <<'EOF_PY'
import json, os, sys, urllib.request, urllib.error
base, token, out = sys.argv[1:4]
failures = []
def post(name, body):
    req = urllib.request.Request(f"{base}/invoke/{name}", data=body.encode(),
                                 headers={"x-quorvane-token": token,
                                          "content-type": "application/json"})
    try:
        with urllib.request.urlopen(req) as r:
            return r.status, r.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()
def call(name, args):
    status, body = post(name, json.dumps(args))
    if status != 200:
        raise SystemExit(f"FAIL: {name} answered {status}: {body}")
    return json.loads(body)
def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)

presets = call("get_presets", {})
check(len(presets) == 41 and all(p["builtin"] for p in presets), "41 built-in presets")
store = os.path.join(out, "data/com.quorvane.editor")
kept = [n for n in os.listdir(store) if n.startswith("effect-presets.json.unreadable-")]
check(len(kept) == 1 and open(os.path.join(store, kept[0])).read() == "not json",
      f"damaged store file kept aside: {os.listdir(store)}")
check(list(presets[0])[:4] == ["id", "name", "description", "builtin"], "members in order")

status, body = post("save_preset", '{"preset":{"id":"a","name":"x","name":"y","items":[]}}')
check(status == 400 and body.startswith("invalid args `preset` for command `save_preset`: ")
      and "duplicate field `name`" in body, f"a member given twice: {status} {body}")

saved = call("save_preset", {"preset": {"id": "", "name": "Mine", "items": [{"kind": "effect"}]}})
check(len(saved["id"]) == 36 and saved["createdAt"] > 0, f"saved {saved}")
exported = os.path.join(out, "mine.json")
check(call("export_presets_to_file", {"path": exported, "ids": []}) == 1, "one exported")
imported = call("import_presets_from_file", {"path": exported})
check(len(imported) == 1 and imported[0]["id"] != saved["id"] and imported[0]["name"] == "Mine",
      f"imported {imported}")
check(call("delete_preset", {"id": saved["id"]}) is None, "deleted")
check([p["name"] for p in call("get_presets", {})[41:]] == ["Mine"], "the imported copy stays")

path = call("get_preset_demo_path", {"presetId": "builtin-opal-current"})
check(path == os.path.join(out, "cache/com.quorvane.editor/preset-demos/koi.jpg"), path)
with open(path, "rb") as f:
    check(f.read(3) == b"\xff\xd8\xff", "a JPEG file")
status, body = post("get_preset_demo_path", '{"presetId":"nobody"}')
check((status, body) == (400, "Unknown preset"), f"unknown preset: {status} {body}")

if failures:
    sys.exit(1)
print("ok")
EOF_PY
