#!/usr/bin/env bash
# A session ends every process it started, detached ones included, and no process it
# did not start, even one whose command line names the session's folder.
# Usage: session_run_test.sh <session-run>
set -uo pipefail
session_run=$1
work=$(mktemp -d /tmp/tevu-session-test.XXXXXX)
outsider=
cleanup() {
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

env -u TEVU_SESSION_TMP bash -c 'sleep 600; :' "$folder" </dev/null >/dev/null 2>&1 &
outsider=$!
echo "$outsider" > "$work/outsider.pid"

wait "$runner"
rc=$?
((rc == 0)) || fail "session-run exited with $rc"

kill -0 "$outsider" 2>/dev/null || fail "a process the session did not start was ended"
wait_for 10 bash -c "! kill -0 $inside 2>/dev/null" || fail "the session's detached process $inside was left running"
[[ ! -e $folder ]] || fail "the session folder $folder was left behind"
echo "PASS"
