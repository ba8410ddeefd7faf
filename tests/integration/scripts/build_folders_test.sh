#!/usr/bin/env bash
# The test command builds in a folder of its own, so the app's build folder keeps the
# build settings a person gave it: scripts/test and scripts/run run on a copy of the
# scripts with cmake, ctest and the package tools replaced by recorders.
# Usage: build_folders_test.sh <source root>
set -uo pipefail
src=$1
work=$(mktemp -d /tmp/tevu-build-folders.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

root=$work/root tools=$work/tools log=$work/log
mkdir -p "$root/scripts" "$tools" "$root/build"
cp "$src"/scripts/{test,build,run,setup} "$root/scripts/"
tool() { printf '#!/bin/sh\n%s\n' "$2" > "$tools/$1"; chmod +x "$tools/$1"; }
tool cmake "echo \"cmake \$(pwd) \$*\" >> '$log'
while [ \$# -gt 1 ]; do case \$1 in -B|--build) mkdir -p \"\$2\";; esac; shift; done"
tool ctest "echo \"ctest \$(pwd)\" >> '$log'"
tool dpkg-query "printf 'install ok installed'"
tool node "exit 0"
tool npm "exit 0"
printf '#!/bin/sh\necho "app $*" >> %q\n' "$log" > "$root/build/tevu-desktop"
chmod +x "$root/build/tevu-desktop"
export PATH="$tools:$PATH"

"$root/scripts/test" >/dev/null 2>&1 || fail "scripts/test failed: $(cat "$log")"
configures=$(grep '^cmake .* -S ' "$log")
[[ $configures == "cmake $root -S . -B build-test "*"-DTEVU_DEFAULT_API_URL=http://127.0.0.1:9"* ]] ||
  fail "scripts/test configured '$configures', not build-test/ with the loopback addresses"
grep -qx "ctest $root/build-test" "$log" || fail "ctest did not run in build-test/: $(cat "$log")"

: > "$log"
"$root/scripts/run" --flag >/dev/null 2>&1 || fail "scripts/run failed: $(cat "$log")"
configures=$(grep '^cmake .* -S ' "$log")
[[ $configures == "cmake $root -S . -B build -G Ninja -DTEVU_WERROR=ON" ]] ||
  fail "scripts/run configured '$configures', not build/ with the person's settings"
grep -qx "app --flag" "$log" || fail "scripts/run did not start build/tevu-desktop: $(cat "$log")"
echo PASS
