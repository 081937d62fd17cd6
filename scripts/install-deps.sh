#!/usr/bin/env bash
# Installs every Debian package the node needs to run and the build, the tests, the benchmarks and the fuzz
# targets need; with --run-time only those the node needs to run (an image that only runs a built binary).
# Idempotent: runs apt-get only for packages that are missing. Run as root.
set -euo pipefail

# What the node needs at run time: the shared libraries it links (their own dependencies come with them),
# the certificate authorities every https request is checked against (without them each login fails,
# "Could not communicate with the server"), and the zone data local times are read with.
run_time=(
  libc6 libstdc++6 libgcc-s1 libcurl4 libssl3 libfmt9 libspdlog1.10 libicu72 zlib1g libgmp10 libgmpxx4ldbl
  ca-certificates tzdata
)
build=(
  build-essential g++ clang clang-14 libclang-rt-14-dev lld cmake ninja-build ccache pkg-config
  clang-format git
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libspdlog-dev libfmt-dev libicu-dev zlib1g-dev
  libgmp-dev libexpected-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
)

case "${1:-}" in
  "") packages=("${run_time[@]}" "${build[@]}") ;;
  --run-time) packages=("${run_time[@]}") ;;
  *)
    echo "usage: $0 [--run-time]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]}; run this script as root" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
