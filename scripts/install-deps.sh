#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang lld llvm libclang-rt-14-dev
  libfmt-dev nlohmann-json3-dev libcli11-dev libgtest-dev libbenchmark-dev
  gcc-multilib g++-multilib python3
  python3-jsonschema  # the tests validate every --json they produce against docs/schemas/
  chromium
  poppler-utils  # the report tests turn printed pages into text and images (pdftotext, pdftoppm)
  emscripten  # the web page's WebAssembly build (make web); node comes with it
  libunicorn-dev libcapstone-dev libdtl-dev parallel
  xxd bsdextrautils  # the register-dump tests read what xxd and hexdump -C print
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
# Another package manager may hold apt's locks (an unattended upgrade, another build): wait for
# them a bounded time instead of failing at once. apt-get install waits for the dpkg lock itself;
# apt-get update does not wait for the lists lock, so it is retried until the same deadline.
timeout_s="${MEMINIT_APT_LOCK_TIMEOUT:-600}"
lock_wait=(-o DPkg::Lock::Timeout="$timeout_s")
deadline=$((SECONDS + timeout_s))
until $sudo apt-get "${lock_wait[@]}" update -qq; do
  if [ $SECONDS -ge $deadline ]; then
    echo "install-deps: apt's lock still held after ${timeout_s} s" >&2
    exit 1
  fi
  echo "install-deps: waiting for apt's lock" >&2
  sleep 5
done
DEBIAN_FRONTEND=noninteractive $sudo apt-get "${lock_wait[@]}" install -y -qq \
  --no-install-recommends "${missing[@]}"
