#!/usr/bin/env bash
# The compiler cache holds the three build trees of a test run (sanitizer, release and fuzz,
# each with debug info), which are well over ccache's default 5 GB: below 20 GB it is raised.
set -euo pipefail
command -v ccache >/dev/null || exit 0
size="$(ccache -k max_size 2>/dev/null || echo 0)"
case "$size" in
  *G) gib="${size%G}"; gib="${gib%%.*}" ;;
  *) gib=0 ;;
esac
if [ "${gib:-0}" -lt 20 ]; then ccache -M 20G >/dev/null; fi
