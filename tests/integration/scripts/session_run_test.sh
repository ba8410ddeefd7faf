#!/usr/bin/env bash
# A session ends every process it started, detached ones included, and no process it
# did not start, even one whose command line names the session's folder.
# Usage: session_run_test.sh <session-run>
set -uo pipefail
session_run=$1
work=$(mktemp -d /tmp/tevu-session-test.XXXXXX)
outsider= runner=
cleanup() {
  [[ -n $runner ]] && kill "$runner" 2>/dev/null
  [[ -n $outsider ]] && kill "$outsider" 2>/dev/null
  [[ -s $work/inside.pid ]] && kill "$(cat "$work/inside.pid")" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

wait_for() {
  local deadline=$(( $(date +%s) + $1 )); shift
  until "$@"; do
    (( $(date +%s) < deadline )) || return 1
    sleep 0.05
  done
}
fail() { echo "FAIL: $*"; exit 1; }

# Inside the session: a process in a session of its own (as daemons are), then wait
# until the test has started its outsider.
"$session_run" -- bash -c '
  setsid sh -c "echo \$\$ > \"$0/inside.pid\"; exec sleep 600" </dev/null >/dev/null 2>&1 &
  printf "%s" "$TEVU_SESSION_TMP" > "$0/folder"
  for _ in $(seq 1 600); do [ -s "$0/outsider.pid" ] && exit 0; sleep 0.05; done
  exit 1' "$work" &
runner=$!

wait_for 30 test -s "$work/folder" || fail "the session did not start"
wait_for 30 test -s "$work/inside.pid" || fail "the detached process did not start"
folder=$(cat "$work/folder")
inside=$(cat "$work/inside.pid")
[[ $folder == /tmp/* ]] || fail "unexpected session folder '$folder'"

# One process that waits on a pipe nobody writes to, so ending it leaves nothing behind.
mkfifo "$work/never"
exec 4<>"$work/never"
env -u TEVU_SESSION_TMP bash -c 'read -r' "$folder" <"$work/never" >/dev/null 2>&1 &
outsider=$!
echo "$outsider" > "$work/outsider.pid"

wait "$runner"
rc=$?
((rc == 0)) || fail "session-run exited with $rc"

kill -0 "$outsider" 2>/dev/null || fail "a process the session did not start was ended"
wait_for 10 bash -c "! kill -0 $inside 2>/dev/null" || fail "the session's detached process $inside was left running"
[[ ! -e $folder ]] || fail "the session folder $folder was left behind"

# Ended from outside while its command still runs: the session ends with it, at once.
rm -f "$work/folder"
# Started with INT and QUIT at their defaults, as from a terminal.
env --default-signal=INT,QUIT "$session_run" -- bash -c 'grep "^SigIgn:" /proc/self/status > "$0/ignored"
  printf "%s" "$TEVU_SESSION_TMP" > "$0/folder"; exec sleep 600' "$work" &
runner=$!
wait_for 30 test -s "$work/folder" || fail "the second session did not start"
folder=$(cat "$work/folder")
# The command gets INT and QUIT as a foreground command would (bits 2 and 3 of SigIgn).
ignored=$(awk '{print $2}' "$work/ignored")
(( (16#$ignored & 6) == 0 )) || fail "the command starts with INT or QUIT ignored (SigIgn $ignored)"
command=$(env -u TEVU_SESSION_TMP grep -lzxF "TEVU_SESSION_TMP=$folder" /proc/[0-9]*/environ 2>/dev/null |
  sed 's|/proc/||; s|/environ||' | while read -r p; do [[ $(cat /proc/$p/comm 2>/dev/null) == sleep ]] && echo "$p"; done)
[[ -n $command ]] || fail "the second session's command was not found"
kill -TERM "$runner"
wait_for 20 bash -c "! kill -0 $runner 2>/dev/null" || fail "session-run did not end on TERM"
wait_for 10 bash -c "! kill -0 $command 2>/dev/null" || fail "the command of a session ended by TERM was left running"
echo "PASS"
