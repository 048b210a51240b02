#!/usr/bin/env bash
# Mesa's software Vulkan driver (lavapipe) for the GPU tests, fetched into the build tree.
# Debian 12's own Mesa is too old for the WebGPU library, so the driver comes from
# bookworm-backports through private apt lists; the system's Mesa is left untouched.
# Writes build/lavapipe/lvp_icd.json (absolute library path) for VK_ICD_FILENAMES.
# Idempotent: a finished fetch is recognised by its stamp file.
set -euo pipefail
root="${1:?repository root}"

# The WebGPU library unpacked by scripts/setup must be the one our declarations describe.
webgpu_lib="$root/build/prebuilt/bun-webgpu-linux-x64-0.1.5/libwebgpu_wrapper.so"
webgpu_sum="2f8d25b6d3df59ee905da4329981a8c3b87ec1b162808f48c8c329db2ebf4ac4"
if [ -f "$webgpu_lib" ]; then
  got="$(sha256sum "$webgpu_lib" | cut -d' ' -f1)"
  if [ "$got" != "$webgpu_sum" ]; then
    echo "setup: $webgpu_lib has SHA-256 $got, expected $webgpu_sum" >&2
    exit 1
  fi
fi
mesa_version="25.0.7-2~bpo12+1"
dest="$root/build/lavapipe"
stamp="$dest/.ready-$mesa_version"
[ -f "$stamp" ] && exit 0

work="$dest/apt"
rm -rf "$dest"
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/sources.d" "$work/debs"
cat > "$work/sources.list" <<SRC
deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm-backports main
SRC
apt_opts=(
  -o "Dir::Etc::SourceList=$work/sources.list"
  -o "Dir::Etc::SourceParts=$work/sources.d"
  -o "Dir::State::Lists=$work/lists"
  -o "Dir::Cache=$work/cache"
  -o "Debug::NoLocking=1"
  -o "APT::Sandbox::User=root"
)
apt-get "${apt_opts[@]}" -qq update
(cd "$work/debs" && apt-get "${apt_opts[@]}" -qq download "mesa-vulkan-drivers=$mesa_version")

deb="$(ls "$work/debs"/mesa-vulkan-drivers_*.deb)"
dpkg-deb -x "$deb" "$dest/root"
lib="$dest/root/usr/lib/x86_64-linux-gnu/libvulkan_lvp.so"
[ -f "$lib" ] || { echo "setup: lavapipe library missing in $deb" >&2; exit 1; }
cat > "$dest/lvp_icd.json" <<JSON
{
    "ICD": {
        "api_version": "1.4.305",
        "library_path": "$lib"
    },
    "file_format_version": "1.0.1"
}
JSON
rm -rf "$work"
touch "$stamp"
echo "setup: lavapipe $mesa_version ready in $dest"
