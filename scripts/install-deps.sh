#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the benchmarks and the fuzz targets need.
# Idempotent: runs apt-get only for packages that are missing. Run as root.
set -euo pipefail

packages=(
  build-essential g++ clang clang-14 libclang-rt-14-dev lld cmake ninja-build ccache pkg-config
  clang-format git
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libspdlog-dev libfmt-dev libicu-dev zlib1g-dev
  libgmp-dev libexpected-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  tzdata
)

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
