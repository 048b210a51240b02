#!/usr/bin/env bash
# The model import and user asset library commands through quorvane-testhost over HTTP, with
# the library in a temporary XDG data folder: a glTF folder model (a .bin sidecar and a
# texture) added, listed, prepared twice into the project's store with the same answer,
# removed; the byte import of the same model refused for its sidecar, an OBJ from bytes
# stored, an unsupported file refused with nothing written.
set -euo pipefail
host_exe="$1"
out="$(mktemp -d)"
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$out"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/../../support/testhost_start.sh"
export XDG_DATA_HOME="$out/data"
start_testhost "$host_exe" "$out"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
call() {
  curl -sS -o "$out/body" -w '%{http_code}' -H "x-quorvane-token: $token" \
    -H 'content-type: application/json' --data "$2" "$base/invoke/$1"
}

mkdir -p "$out/model/tex"
printf 'ABCDEFGH' >"$out/model/mesh.bin"
# A 1x1 PNG.
printf '\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx\x9cc\xf8\xcf\xc0\xf0\x1f\0\x05\0\x01\xff\x89\x99=\x1d\0\0\0\0IEND\xaeB`\x82' >"$out/model/tex/wood.png"
cat >"$out/model/chair.gltf" <<'JSON'
{"asset":{"version":"2.0"},"buffers":[{"uri":"mesh.bin","byteLength":8}],"images":[{"uri":"tex/wood.png"}],
 "textures":[{"source":0}],"materials":[{"name":"Wood","pbrMetallicRoughness":{"baseColorTexture":{"index":0}}}]}
JSON

status="$(call list_user_assets '{}')"
[ "$status" = 200 ] && [ "$(cat "$out/body")" = "[]" ] || fail "empty list: $status $(cat "$out/body")"

status="$(call add_user_asset "{\"path\":\"$out/model/chair.gltf\"}")"
[ "$status" = 200 ] || fail "add_user_asset $status $(cat "$out/body")"
cp "$out/body" "$out/added"
id="$(jq -r .id "$out/added")"
[ "$(jq -r '.kind + " " + .title + " " + (.assets | length | tostring)' "$out/added")" = "model chair 2" ] \
  || fail "added record: $(cat "$out/added")"
[ "$(jq -r '.assets[0].modelMaterials[0].name' "$out/added")" = "Wood" ] || fail "materials"
[ -f "$XDG_DATA_HOME/com.quorvane.editor/user-assets/$id/asset-1" ] || fail "asset-1 written"

status="$(call list_user_assets '{}')"
[ "$(jq -c '.[0]' "$out/body")" = "$(jq -c . "$out/added")" ] || fail "listed: $(cat "$out/body")"

status="$(call prepare_user_asset "{\"id\":\"$id\"}")"
[ "$status" = 200 ] || fail "prepare_user_asset $status $(cat "$out/body")"
cp "$out/body" "$out/prepared"
[ "$(jq -c .meta "$out/prepared")" = "$(jq -c '.assets[0]' "$out/added")" ] || fail "prepared meta"
[ "$(jq -r .path "$out/prepared")" = null ] || fail "prepared path"
call prepare_user_asset "{\"id\":\"$id\"}" >/dev/null
cmp -s "$out/body" "$out/prepared" || fail "second prepare differs"
model_id="$(jq -r .meta.assetId "$out/prepared")"
status="$(call get_asset_meta "{\"assetId\":\"$model_id\"}")"
[ "$(jq -r .mime "$out/body")" = "model/gltf+json" ] || fail "model in the store: $(cat "$out/body")"

bytes="$(od -An -v -t u1 "$out/model/chair.gltf" | tr -s ' \n' ',' | sed 's/^,//; s/,$//')"
status="$(call import_model_asset_bytes "{\"bytes\":[$bytes],\"filename\":\"chair.gltf\"}")"
[ "$status" = 400 ] && [ "$(cat "$out/body")" = "GLTF references external sidecar 'mesh.bin'; import it from a file path" ] \
  || fail "byte import with a sidecar: $status $(cat "$out/body")"
status="$(call import_model_asset_bytes '{"bytes":[],"filename":"empty.obj"}')"
[ "$(jq -r .assetId "$out/body")" = "asset-sha256-e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" ] \
  || fail "empty OBJ: $status $(cat "$out/body")"

printf 'x' >"$out/notes.txt"
status="$(call add_user_asset "{\"path\":\"$out/notes.txt\"}")"
[ "$status" = 400 ] && [ "$(cat "$out/body")" = "Unsupported asset format" ] || fail "notes.txt: $status"
status="$(call remove_user_asset '{"id":"abc"}')"
[ "$(cat "$out/body")" = "Invalid library asset ID" ] || fail "remove abc: $(cat "$out/body")"
status="$(call remove_user_asset "{\"id\":\"$id\"}")"
[ "$status" = 200 ] && [ "$(cat "$out/body")" = null ] || fail "remove: $status $(cat "$out/body")"
call list_user_assets '{}' >/dev/null
[ "$(cat "$out/body")" = "[]" ] || fail "list after remove: $(cat "$out/body")"
[ "$(ls "$XDG_DATA_HOME/com.quorvane.editor/user-assets")" = "" ] || fail "folders left"

[ "$failures" = 0 ] || exit 1
echo "user asset commands: ok"
