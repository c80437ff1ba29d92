#!/usr/bin/env bash
# Installs the Debian packages (and, for the tests, the browser-test node packages) a make target
# needs:
#   scripts/deps.sh          building and running the program (make run)
#   scripts/deps.sh test     that, plus what the tests need (make test)
#   scripts/deps.sh bench    the test packages, plus what the benchmarks compare with (make bench)
#   scripts/deps.sh windows  cross-compiling the Windows program with MinGW-w64 (make windows)
# Idempotent: apt-get runs (with one `apt-get update` first) only when a package is missing, and
# `npm ci` only when the browser tests' node_modules is missing or older than its lock file.
set -euo pipefail

level="${1:-run}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  build-essential cmake ninja-build pkg-config
  libboost-dev nlohmann-json3-dev
  libcurl4-openssl-dev libssl-dev zlib1g-dev
)
test_packages=(
  libgtest-dev libgmock-dev
  # The zip reader's fuzz test: clang with libFuzzer, and libc++ for std::expected under clang.
  clang-16 libclang-rt-16-dev libc++-16-dev libc++abi-16-dev
  # The browser tests (and the page benchmark): headless Chromium, and a font for the Chinese text.
  chromium fonts-noto-cjk
  # The Windows build and its tests under Wine (windows_packages below, plus Wine: `wine` holds the
  # /usr/bin/wine loader, `wine64` what it runs; a display for its windows; and GoogleTest's sources
  # to build with MinGW).
  wine wine64 xvfb xauth googletest
  # The package tests: lintian, the desktop entry's validator, the zip's lister, and pkexec with
  # pkaction (the package depends on pkexec; the install test lists its polkit action), xmllint
  # for the action file where no polkit daemon runs.
  lintian desktop-file-utils zip unzip policykit-1 libxml2-utils
)
# MinGW-w64 (the -posix variant has std::thread), and zlib built for it. Boost and nlohmann/json
# are header-only and come from the Linux packages.
windows_packages=(
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev
  libboost-dev nlohmann-json3-dev
)
case "$level" in
  run) ;;
  test) packages+=("${test_packages[@]}" "${windows_packages[@]}") ;;
  # The benchmarks use the tests' stand-ins and the browser tests' driver, and compare with these.
  bench) packages+=("${test_packages[@]}" "${windows_packages[@]}" aria2 curl time) ;;
  # Only the cross-compiler and the headers (and zip, for make dist's Windows zip): the Linux
  # build's libraries are not needed.
  windows) packages=(cmake ninja-build zip "${windows_packages[@]}") ;;
  *)
    echo "usage: $0 [run|test|bench|windows]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ "$level" = test ] || [ "$level" = bench ]; then
  # Node 20 and npm come with the machine; Debian 12's own nodejs is too old for the test driver.
  if ! command -v npm >/dev/null 2>&1; then
    echo "the browser tests need Node.js 20 or later with npm on PATH" >&2
    exit 1
  fi
  e2e="$root/tests/e2e"
  # npm ci rewrites node_modules/.package-lock.json, so its age tells whether the install is
  # current. The tests drive the system's Chromium; no browser is ever downloaded.
  if [ ! -f "$e2e/node_modules/.package-lock.json" ] ||
     [ "$e2e/package-lock.json" -nt "$e2e/node_modules/.package-lock.json" ]; then
    echo "installing the browser tests' node packages"
    (cd "$e2e" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
