#!/usr/bin/env bash
# Runs a command on a private D-Bus session bus whose Secret Service is a GNOME keyring of
# its own, created unlocked in a fresh folder that is removed afterwards:
#   secret_service_run.sh COMMAND [ARGS...]
# The command keeps its environment (its own data folders included) and gets
# QV_SECRET_SERVICE=1; the bus and the keyring end with it.
set -uo pipefail
if [ "${QV_SECRET_SERVICE_INNER:-}" != 1 ]; then
  home="$(mktemp -d "${TMPDIR:-/tmp}/qv-secret-service-XXXXXX")"
  trap 'rm -rf "$home"' EXIT
  trap 'exit 143' TERM INT
  QV_SECRET_SERVICE_INNER=1 QV_SECRET_SERVICE_HOME="$home" \
    dbus-run-session -- bash "${BASH_SOURCE[0]}" "$@" 2> >(grep -v 'Failed to set fd limit' >&2)
  exit $?
fi
home="$QV_SECRET_SERVICE_HOME"
unset QV_SECRET_SERVICE_INNER QV_SECRET_SERVICE_HOME
mkdir -p "$home/home" "$home/run" && chmod 700 "$home/run"
# The login keyring, created and unlocked with a password of this run only; its files live
# in the run's folder, never in the user's.
printf '%s' "$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')" |
  HOME="$home/home" XDG_DATA_HOME="$home/home/.local/share" XDG_CONFIG_HOME="$home/home/.config" \
  XDG_CACHE_HOME="$home/home/.cache" XDG_RUNTIME_DIR="$home/run" \
  gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null ||
  { echo "gnome-keyring-daemon did not start" >&2; exit 1; }
export QV_SECRET_SERVICE=1
"$@"
