#!/bin/sh
# A decoder that logs each start to $FAKE_SPAWN_LOG, waits $FAKE_SLEEP seconds, then writes
# $FAKE_FRAMES frames of $FAKE_FRAME_BYTES bytes (value 9) to standard output and exits 0.
[ -n "$FAKE_SPAWN_LOG" ] && echo "$*" >> "$FAKE_SPAWN_LOG"
[ -n "$FAKE_SLEEP" ] && sleep "$FAKE_SLEEP"
n=$(( ${FAKE_FRAMES:-12} * ${FAKE_FRAME_BYTES:-8} ))
head -c "$n" /dev/zero | tr '\0' '\011'
exit 0
