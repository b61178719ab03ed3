#!/usr/bin/env bash
# The installed command is whole: `cmake --install` into a fresh prefix, then the installed meminit
# boots with both engines, the firmware one on the image installed beside it (not the build's),
# and the two boots trace alike.
# Usage: install_test.sh CMAKE BUILD_DIR SPD_DUMP
set -euo pipefail
cmake=$1 build=$2 spd=$3
prefix=$(mktemp -d "${TMPDIR:-/tmp}/meminit_install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" >/dev/null
meminit=$prefix/bin/meminit
data=$prefix/share/meminit
for file in "$meminit" "$data/meminit_image.bin" "$data/meminit_image.layout"; do
  [[ -f $file ]] || fail "$file was not installed"
done
unset MEMINIT_FIRMWARE_IMAGE
cd "$prefix"
for engine in host firmware; do
  status=0
  "$meminit" run --engine "$engine" --slot 0="$spd" --trace "$engine.trace" --json "$engine.json" \
    >/dev/null || status=$?
  [[ $status == 0 ]] || fail "run --engine $engine ended with $status"
done
"$meminit" trace diff host.trace firmware.trace >/dev/null ||
  fail "the two engines' boots differ: $("$meminit" trace diff host.trace firmware.trace | tail -1)"

# The firmware engine boots the installed image: a broken installed layout stops it, naming it.
echo "size 1" >"$data/meminit_image.layout"
status=0
err=$("$meminit" run --engine firmware 2>&1 >/dev/null) || status=$?
[[ $status == 66 ]] || fail "a broken installed layout: status $status, not 66"
[[ $err == *"$data/meminit_image.layout"* ]] || fail "a broken installed layout: '$err'"
echo "installed into $prefix: both engines boot and agree"
