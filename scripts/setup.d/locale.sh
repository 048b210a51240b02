#!/usr/bin/env bash
# Compiles the German UTF-8 locale (a locale whose numbers use a decimal comma) when the
# machine lacks it: the window host's tests start the toolkit under it.
set -euo pipefail
if locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then exit 0; fi
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}
as_root localedef -i de_DE -f UTF-8 de_DE.UTF-8
echo "setup: locale de_DE.UTF-8 compiled"
