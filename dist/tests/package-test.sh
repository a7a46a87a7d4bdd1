#!/usr/bin/env bash
# The Debian package end to end, without systemd (none runs here as PID 1):
# built from this build tree (tools/package.sh --build-dir) and checked
# (lintian, man --warnings, desktop-file-validate, systemd-analyze verify),
# installed with dpkg into a throw-away root (dpkg --root with chrootless
# maintainer scripts, which see the root as DPKG_ROOT), where the installed
# platformd and kelvand2 run until an entry has started (libfaketime); then
# the maintainer scripts' remove (with and without a manager) and purge.
#   dist/tests/package-test.sh SOURCE_DIR BUILD_DIR
# KV_DEB=FILE tests that package instead (e.g. one of tools/package.sh from a
# clean checkout); KV_KEEP=1 keeps the test's folder.
# Exit status 77: skipped (not root).
set -euo pipefail
src=$1
build=$2
[ "$(id -u)" = 0 ] || { echo "skipped: dpkg needs root"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kv-package-XXXXXX")
chmod 755 "$work"
# What the tools leave in their temporary folder (lintian leaves one of
# its own) goes with the test's.
mkdir "$work/tmp"
export TMPDIR="$work/tmp"
target="$work/target"
root="$target/var/lib/platform-root"
# The installed platformctl, kept aside so that it still reads the root
# once the package is removed.
ctl="$work/platformctl"
service_key='SYSTEM\CurrentControlSet\Services\kelvand2'
manager=""
cleanup() {
    if [ -n "$manager" ] && kill -0 "$manager" 2>/dev/null; then
        kill -TERM "$manager"
        wait "$manager" || true
    fi
    [ -n "${KV_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

step() { echo "== $*"; }
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
# Waits up to $1 seconds (a bound for a loaded machine) for a command to succeed.
eventually() {
    local limit=$(($(date +%s) + $1))
    shift
    until "$@"; do
        [ "$(date +%s)" -lt "$limit" ] || return 1
        sleep 0.2
    done
}
registered() { "$ctl" --root "$root" reg query "$service_key" --value ImagePath >/dev/null 2>&1; }

if [ -n "${KV_DEB:-}" ]; then
    step "the package $KV_DEB"
    deb=$KV_DEB
else
    step "build the package from $build"
    lint=--no-lintian
    command -v lintian >/dev/null && lint=""
    bash "$src/tools/package.sh" --build-dir "$build" --out "$work/out" $lint >"$work/package.log" 2>&1 ||
        { cat "$work/package.log"; fail "tools/package.sh"; }
    deb=$(ls "$work"/out/kelvan_*_*.deb)
    grep -E '^[EW]: ' "$work/package.log" && fail "lintian"
fi

step "pages, desktop entry, icons and completion in the package"
tree="$work/tree"
dpkg-deb -x "$deb" "$tree"
for scd in "$src"/docs/man/*.scd; do
    page=$(basename "$scd" .scd)
    file="$tree/usr/share/man/man${page##*.}/$page.gz"
    [ -f "$file" ] || fail "no manual page $page in the package"
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man --warnings $page: $warnings"
done
# Every command and option of the programs' own usage is in their pages.
page=$(zcat "$tree/usr/share/man/man8/platformctl.8.gz")
for word in $("$tree/usr/bin/platformctl" --help | sed 1d | awk '{print $1}') \
    $("$tree/usr/bin/platformctl" --help | grep -o -- '--[a-z-]*'); do
    [[ $page == *"$word"* ]] || fail "platformctl(8) does not name $word of --help"
done
page=$(zcat "$tree/usr/share/man/man8/platformd.8.gz")
for option in $("$tree/usr/sbin/platformd" --help | grep -o -- '--[a-z-]*'); do
    [[ $page == *"$option"* ]] || fail "platformd(8) does not name $option of --help"
done
[ -x "$tree/usr/bin/kelvantab" ] || fail "kelvantab is not installed"
page=$(zcat "$tree/usr/share/man/man1/kelvantab.1.gz")
for word in $("$tree/usr/bin/kelvantab" --help | grep -E '^  [a-z]' | awk '{print $1}' | tr '|' ' ') \
    $("$tree/usr/bin/kelvantab" --help | grep -o -- '--[a-z-]*'); do
    [[ $page == *"$word"* ]] || fail "kelvantab(1) does not name $word of --help"
done
# The editor reaches a computer of another local root through the
# platformctl beside its own program.
[ -x "$tree/usr/bin/platformctl" ] || fail "platformctl is not beside kelvedit2"
[ -x "$tree/usr/bin/kelvedit2" ] || fail "kelvedit2 is not installed"
desktop-file-validate "$tree/usr/share/applications/kelvedit2.desktop" || fail "desktop-file-validate"
icon=$(sed -n 's/^Icon=//p' "$tree/usr/share/applications/kelvedit2.desktop")
for size in 16 22 24 32 48 64 128 256; do
    [ -s "$tree/usr/share/icons/hicolor/${size}x$size/apps/$icon.png" ] ||
        fail "no $size pixel icon $icon"
done
for completion in "$src"/docs/completion/*; do
    [ -f "$tree/usr/share/bash-completion/completions/$(basename "$completion")" ] ||
        fail "completion $(basename "$completion") is not in the package"
done

step "install into a throw-away root"
admin="$target/var/lib/dpkg"
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers" "$work/bin"
# The host's packages satisfy the package's dependencies: its programs run
# on the host's libraries.
cp /var/lib/dpkg/status "$admin/status"
touch "$admin/available"
for package in $(dpkg-query -W -f='${binary:Package}\n'); do : >"$admin/info/$package.list"; done
# The host's icon cache is no business of a test.
printf '#!/bin/sh\necho "$@" >>%s/icon-caches\n' "$work" >"$work/bin/update-icon-caches"
chmod +x "$work/bin/update-icon-caches"
dpkg_target() {
    PATH="$work/bin:$PATH" dpkg --root="$target" --log="$work/dpkg.log" \
        --force-script-chrootless "$@"
}
dpkg_target -i "$deb" >"$work/install.out" 2>&1 || { cat "$work/install.out"; fail "dpkg -i"; }
cp "$target/usr/bin/platformctl" "$ctl"
grep -q 'systemd does not run on this machine' "$work/install.out" ||
    fail "no word on how to start platformd: $(cat "$work/install.out")"
grep -q 'platformd --root /var/lib/platform-root' "$work/install.out" || fail "no start command"
[ -f "$root/registry.db" ] || fail "the default root was not initialised"
registered || fail "kelvand2 is not registered"
"$ctl" --root "$root" reg query "$service_key" --value Start | grep -q '0x2' ||
    fail "kelvand2 does not start automatically"
program=$("$ctl" --root "$root" path '%SystemRoot%\System32\kelvand2.exe')
cmp -s "$program" "$target/usr/sbin/kelvand2" || fail "kelvand2.exe is not the installed program"
[ -L "$target/etc/systemd/system/multi-user.target.wants/platformd.service" ] ||
    fail "the unit was not enabled"
[ ! -S "$root/run/scm.sock" ] || fail "the registration's manager is still running"

step "the unit, verified among the host's units"
cp -rn /lib/systemd/system/. "$target/lib/systemd/system/" 2>/dev/null || true
verify=$(MANPATH="$target/usr/share/man" systemd-analyze verify --root="$target" platformd.service 2>&1) ||
    fail "systemd-analyze verify: $verify"
[ -z "$verify" ] || fail "systemd-analyze verify: $verify"

step "reinstall keeps the root"
"$ctl" --root "$root" reg add 'SOFTWARE\PackageTest' --value Kept --data yes
dpkg_target -i "$deb" >"$work/reinstall.out" 2>&1 || { cat "$work/reinstall.out"; fail "second dpkg -i"; }
"$ctl" --root "$root" reg query 'SOFTWARE\PackageTest' --value Kept | grep -q yes ||
    fail "the root's registry was not kept"
registered || fail "kelvand2 lost its registration"

step "completion of the installed platformctl"
completions=$(
    # shellcheck disable=SC1091
    source "$target/usr/share/bash-completion/completions/platformctl"
    complete_words() {
        COMP_WORDS=("$target/usr/bin/platformctl" --root "$root" "$@")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMPREPLY=()
        _platformctl
        echo "${COMPREPLY[*]}"
    }
    complete_words sc start kel
    complete_words reg query "$service_key\\"
)
[ "$completions" = "kelvand2
$service_key\\Allow\\ $service_key\\Entries\\" ] || fail "completion gave: $completions"

step "platformd and kelvand2 of the root start an entry at its minute"
# An entry of root due every day at 10:30, on a clock that starts at 10:29:55.
entry="$service_key\\Entries\\root\\1"
ran="$work/ran"
add() { "$ctl" --root "$root" reg add "$1" --value "$2" --type "$3" --data "$4"; }
add "$entry" CmdString REG_SZ "echo ran >>$ran"
add "$entry" DOM REG_BINARY ffffff7f
add "$entry" DOW REG_BINARY 7f
add "$entry" Hour REG_BINARY 000400
add "$entry" Minute REG_BINARY 0000004000000000
add "$entry" Month REG_BINARY ff0f
add "$entry" Enabled REG_DWORD 1
add "$entry" Impersonate REG_DWORD 0
add "$entry" UserName REG_SZ ""
add "$entry" Domain REG_SZ ""
add "$entry" Password REG_SZ ""
add "$entry" Priority REG_DWORD 2
add "$entry" Interact REG_DWORD 0
add "$service_key\\Entries" root REG_BINARY 01020304
add "$service_key\\Allow" root REG_BINARY 01020304
env LD_PRELOAD=/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1 \
    FAKETIME="@$(date +%Y-%m-%d) 10:29:55" FAKETIME_DONT_FAKE_MONOTONIC=1 \
    "$target/usr/sbin/platformd" --root "$root" >"$work/platformd.out" 2>&1 &
manager=$!
eventually 60 test -s "$ran" ||
    fail "the entry did not run: $(cat "$work/platformd.out" "$root"/services/*.log 2>/dev/null)"
running() { [[ $("$ctl" --root "$root" sc query kelvand2 | sed -n 1p) == *RUNNING* ]]; }
eventually 30 running || fail "kelvand2 is not running"

step "reinstall while platformd serves the root: kelvand2 runs the new file"
started() { grep -c 'service kelvand2 started, process' "$work/platformd.out"; }
dpkg_target -i "$deb" >"$work/upgrade.out" 2>&1 || { cat "$work/upgrade.out"; fail "dpkg -i"; }
started_again() { [ "$(started)" = 2 ]; }
eventually 30 started_again || fail "kelvand2 was not started again: $(cat "$work/platformd.out")"
eventually 30 running || fail "kelvand2 is not running after the reinstall"
if grep -q 'systemd does not run' "$work/upgrade.out"; then
    fail "no word on starting platformd is needed while it runs"
fi

step "remove while platformd serves the root"
kelvand=$(grep -o 'service kelvand2 started, process [0-9]*' "$work/platformd.out" | tail -1 |
    awk '{print $NF}')
dpkg_target -r kelvan >"$work/remove.out" 2>&1 || { cat "$work/remove.out"; fail "dpkg -r"; }
registered && fail "kelvand2 is still registered: $(cat "$work/remove.out")"
grep -q 'platformd started by hand still serves' "$work/remove.out" ||
    fail "remove did not say that the hand-started platformd runs on"
[ -z "$kelvand" ] || ! kill -0 "$kelvand" 2>/dev/null || fail "kelvand2 still runs"
"$ctl" --root "$root" reg query "$entry" --value CmdString >/dev/null 2>&1 ||
    fail "the schedule did not stay"
[ ! -e "$target/usr/sbin/platformd" ] || fail "the programs are still installed"
kill -TERM "$manager"
wait "$manager" || fail "platformd did not end cleanly"
manager=""

step "install again, remove with no manager running"
dpkg_target -i "$deb" >"$work/install2.out" 2>&1 || { cat "$work/install2.out"; fail "dpkg -i"; }
registered || fail "kelvand2 is not registered again"
dpkg_target -r kelvan >"$work/remove2.out" 2>&1 || { cat "$work/remove2.out"; fail "dpkg -r"; }
registered && fail "kelvand2 is still registered: $(cat "$work/remove2.out")"
[ ! -e "$target/usr/bin/platformctl" ] || fail "platformctl is still installed"
[ -f "$root/registry.db" ] || fail "remove took the root"

step "purge asks nothing and keeps the root"
dpkg_target --purge kelvan </dev/null >"$work/purge.out" 2>&1 || { cat "$work/purge.out"; fail "dpkg --purge"; }
grep -q '/var/lib/platform-root is kept' "$work/purge.out" || fail "purge did not say the root is kept"
[ -f "$root/registry.db" ] || fail "purge took the root"
[ ! -e "$target/etc/systemd/system/multi-user.target.wants/platformd.service" ] ||
    fail "the unit's enable link stayed after purge"
[ ! -e "$target/etc/pam.d/platform-logon" ] || fail "the PAM service stayed after purge"
echo "package test passed"
