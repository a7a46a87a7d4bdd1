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
    sqlite3 # the fault tests check the registry's pages, and the history's tests open it beside the service
    debhelper scdoc lintian desktop-file-utils
    xvfb xauth xdotool x11-utils
    cron # the peer tools/bench-service.sh measures the service against
    # What the service reports to, as the tests run them: a local mailer,
    # the journal, a syslog daemon, node_exporter scraped with curl.
    dma systemd rsyslog prometheus-node-exporter curl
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
    # The daemons among them (rsyslog, node_exporter, the mailer) are started
    # by the tests that use them, on their own sockets and ports; nothing is
    # started for the machine by the installation.
    policy=/usr/sbin/policy-rc.d
    made_policy=
    if [ ! -e "$policy" ]; then
        printf '#!/bin/sh\nexit 101\n' > "$policy"
        chmod 0755 "$policy"
        made_policy=1
    fi
    apt-get install -y -qq --no-install-recommends "${missing[@]}" || status=$?
    if [ -n "$made_policy" ]; then rm -f "$policy"; fi
    [ "${status:-0}" = 0 ] || exit "$status"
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
