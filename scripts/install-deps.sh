#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the benchmarks and the demo need.
# Safe to run again: packages already present are skipped.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format ccache
  # mold links the development builds (the sanitizer-built tests above all) many times faster.
  mold
  libsqlite3-dev sqlite3 libcurl4-openssl-dev libssl-dev openssl
  nlohmann-json3-dev libfmt-dev libidn2-dev libpsl-dev
  # libpsl reads the suffix list from publicsuffix (only recommended, so named here); pugixml
  # parses Namecheap's XML answers.
  publicsuffix libpugixml-dev
  libhowardhinnant-date-dev tzdata
  libldns-dev libssh-dev nettle-dev libgmp-dev ca-certificates
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  hyperfine time
  pebble knot knot-dnsutils ldnsutils
  openssh-server openssh-client
  # systemd-analyze checks the timer units in the tests; installing the package does not make
  # systemd the init system (systemd-sysv does) and starts nothing.
  systemd
  clang-19 libclang-rt-19-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
echo "installing: ${missing[*]}"
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
