#!/usr/bin/env bash
# ONNX Runtime's Linux library carries the SONAME libonnxruntime.so.1; the package ships it
# as libonnxruntime.so only, so the loader's name is added beside it.
set -euo pipefail
root="$1"
lib="$root/build/prebuilt/com.github.asus4.onnxruntime-0.4.9/Plugins/Linux/x64"
[ -f "$lib/libonnxruntime.so" ] || exit 0
ln -sfn libonnxruntime.so "$lib/libonnxruntime.so.1"
