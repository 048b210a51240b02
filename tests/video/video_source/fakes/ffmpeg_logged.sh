#!/bin/sh
# Debian's FFmpeg, with each start logged to $FAKE_SPAWN_LOG.
[ -n "$FAKE_SPAWN_LOG" ] && echo "$*" >> "$FAKE_SPAWN_LOG"
exec /usr/bin/ffmpeg "$@"
