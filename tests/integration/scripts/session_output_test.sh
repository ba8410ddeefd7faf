#!/usr/bin/env bash
# What a session's bus starts never holds the output of the session's command: a reader
# of session-run's output sees its end when session-run ends, even while a service the
# bus activated lives on (here one that cleared its environment, so the session cannot
# find it to end it).
# Usage: session_output_test.sh <session-run>
set -uo pipefail
session_run=$1
work=$(mktemp -d /tmp/tevu-session-test.XXXXXX)
tag="tevu-lingering-$$"
reader=
cleanup() {
  [[ -n $reader ]] && kill "$reader" 2>/dev/null
  pkill -f -- "$tag" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

wait_for() {
  local deadline=$(($(date +%s) + $1))
  shift
  until "$@"; do
    (($(date +%s) < deadline)) || return 1
    sleep 0.05
  done
}
fail() {
  echo "FAIL: $*"
  exit 1
}

# An activatable service that outlives its bus with nothing of the session about it.
mkdir -p "$work/share/dbus-1/services"
cat >"$work/linger" <<SCRIPT
#!/bin/sh
echo started > "$work/started"
exec env -i sh -c 'sleep 600' "$tag"
SCRIPT
chmod +x "$work/linger"
cat >"$work/share/dbus-1/services/org.tevu.Lingering.service" <<SERVICE
[D-BUS Service]
Name=org.tevu.Lingering
Exec=$work/linger
SERVICE

# The session's output read through a pipe, as ctest and the benchmarks read it.
XDG_DATA_DIRS="$work/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}" "$session_run" -- bash -c '
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.StartServiceByName string:org.tevu.Lingering uint32:0 >/dev/null 2>&1 &
  for _ in $(seq 1 600); do [ -s "$0/started" ] && break; sleep 0.05; done
  echo "command done"' "$work" | cat >"$work/read" &
reader=$!

wait_for 60 test -s "$work/started" || fail "the service was never activated"
wait_for 60 bash -c "! kill -0 $reader 2>/dev/null" || fail "the reader still waits: a service holds the session's output"
grep -qx "command done" "$work/read" || fail "the command's own output did not reach the reader: $(cat "$work/read")"
echo "PASS"
