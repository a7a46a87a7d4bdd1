#!/usr/bin/env bash
# Installs the Debian packages the build, the product, the tests and the
# benchmarks need; with --fuzz also clang and its libFuzzer, which
# tools/fuzz.sh builds with.
# Skips apt entirely when everything is already present.
set -euo pipefail
packages=(
    cmake ninja-build g++ pkg-config
    libsqlite3-dev libsodium-dev libpam0g-dev libsystemd-dev
    qt6-base-dev libqt6test6 fonts-liberation
    libgtest-dev libgmock-dev libbenchmark-dev
    faketime libfaketime openssh-server openssh-client
    tzdata # the zones the tests compare against the C library
    sensible-utils less
    debhelper scdoc lintian desktop-file-utils
    xvfb xauth xdotool x11-utils
    cron # the peer tools/bench-service.sh measures the service against
)
if [ "${1:-}" = "--fuzz" ]; then
    packages+=(clang libclang-rt-14-dev)
fi
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The platform layer's PAM service for logons; an existing one is the admin's,
# unless it is ours from before it had the session stage.
pam_service=/etc/pam.d/platform-logon
if [ -e "$pam_service" ] && grep -q "PAM service of the platform layer" "$pam_service" &&
    ! grep -q "^@include common-session" "$pam_service"; then
    rm -f "$pam_service"
fi
if [ ! -e "$pam_service" ] && [ -w /etc/pam.d ]; then
    install -m 0644 "$(dirname "$0")/../platform/process/platform-logon.pam" "$pam_service"
fi
