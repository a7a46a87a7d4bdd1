#!/usr/bin/env bash
# kelvantab on a fleet: 8 computers, each a network namespace with its own
# sshd, platform root, platformd and kelvand2, reached over ssh from a hub
# namespace; two behind a 50 ms round trip (vde_switch and wirefilter), one
# whose sshd is stopped and one whose host key is not the one known. Every
# name (namespaces, bridges, veths, taps) carries this run's own suffix.
#   fleet-test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir=$1
build=$2
bin=$build/bin
skip() { echo "fixture missing: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

[ "$(id -u)" = 0 ] || skip "network namespaces need root"
for tool in ip /usr/sbin/sshd ssh ssh-keygen vde_switch wirefilter setsid; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (tools/deps.sh)"
done

id=$(printf '%05x' $(( (RANDOM << 8 ^ $$) & 0xfffff )))
work=$(mktemp -d "${TMPDIR:-/tmp}/kvfleet-$id-XXXXXX")
hub=kvf$id-hub
pids=()
namespaces=()
cleanup() {
    for ((n = 1; n <= 8; n++)); do
        [ -d "$work/h$n/root" ] &&
            PLATFORM_ROOT=$work/h$n/root timeout 20 "$bin/platformctl" sc stop kelvand2 --wait \
                >/dev/null 2>&1
    done
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${pids[@]}"; do
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    done
    # The delays run as a session of their own (sleep piped into wirefilter):
    # the whole group goes, or wirefilter spins on a tap that is gone.
    for file in "$work"/vde*/filter.pid; do
        [ -f "$file" ] && kill -KILL -- "-$(cat "$file")" 2>/dev/null
    done
    # Whatever else still names this run's folder (vde_switch's daemon), and
    # what still holds a file there: an sshd session of a delayed host whose
    # link went with its namespace never hears its client close.
    pkill -KILL -f "$work/" 2>/dev/null
    for proc in /proc/[0-9]*; do
        ls -l "$proc/fd" 2>/dev/null | grep -q -- "$work/" && kill -KILL "${proc#/proc/}" 2>/dev/null
    done
    for ns in "${namespaces[@]}"; do ip netns del "$ns" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$hub" 2>/dev/null || skip "cannot make a network namespace here"
namespaces+=("$hub")
net=10.$((200 + RANDOM % 50)).$((RANDOM % 250))
ip -n "$hub" link set lo up
ip -n "$hub" link add "kvf${id}br" type bridge || skip "cannot make a bridge"
ip -n "$hub" addr add "$net.254/24" dev "kvf${id}br"
ip -n "$hub" link set "kvf${id}br" up

home=$work/home
"$bin/platformctl" --root "$home" init --computer KVFLEETHOME >/dev/null || fail "init home"
ssh-keygen -q -t ed25519 -N '' -C kv-fleet -f "$work/client_key"
ssh-keygen -q -t ed25519 -N '' -C kv-fleet-other -f "$work/other_key"
: >"$work/known_hosts"
{
    echo "ssh_identity=$work/client_key"
    echo "ssh_known_hosts=$work/known_hosts"
    echo "ssh_config=/dev/null"
    echo "remote_connect_timeout_ms=10000"
    echo "remote_call_timeout_ms=30000"
} >>"$home/platform.conf"
echo "workgroup FLEET" >"$home/netmap"

# Host n: namespace, veth to the hub (through a delay for 7 and 8), root,
# platformd, kelvand2, sshd (none for 5; 6's key is not the known one).
for ((n = 1; n <= 8; n++)); do
    ns=kvf$id-h$n
    ip netns add "$ns" || fail "namespace $ns"
    namespaces+=("$ns")
    ip -n "$ns" link set lo up
    ip link add "kvf${id}h${n}a" netns "$ns" type veth peer name "kvf${id}h${n}b" netns "$hub" ||
        fail "veth of $ns"
    ip -n "$ns" addr add "$net.$n/24" dev "kvf${id}h${n}a"
    ip -n "$ns" link set "kvf${id}h${n}a" up
    if [ "$n" -ge 7 ]; then
        # The host's end on a bridge of its own with tap A; tap B on the hub's
        # bridge; wirefilter between them delays 25 ms each way.
        ip -n "$hub" link add "kvf${id}s$n" type bridge
        ip -n "$hub" link set "kvf${id}s$n" up
        ip -n "$hub" tuntap add "kvf${id}t${n}a" mode tap
        ip -n "$hub" tuntap add "kvf${id}t${n}b" mode tap
        ip -n "$hub" link set "kvf${id}t${n}a" master "kvf${id}s$n" up
        ip -n "$hub" link set "kvf${id}t${n}b" master "kvf${id}br" up
        ip -n "$hub" link set "kvf${id}h${n}b" master "kvf${id}s$n" up
        mkdir -p "$work/vde$n"
        ip netns exec "$hub" vde_switch --daemon --hub --tap "kvf${id}t${n}a" \
            --sock "$work/vde$n/sock" --pidfile "$work/vde$n/switch.pid" >/dev/null 2>&1 ||
            skip "vde_switch cannot run here"
        for _ in $(seq 50); do [ -s "$work/vde$n/switch.pid" ] && break; sleep 0.1; done
        pids+=("$(cat "$work/vde$n/switch.pid")")
        ip netns exec "$hub" setsid sh -c "echo \$\$ > $work/vde$n/filter.pid; exec sleep infinity | wirefilter -v $work/vde$n/sock:tap://kvf${id}t${n}b -d 25" \
            >/dev/null 2>&1 &
        for _ in $(seq 50); do [ -s "$work/vde$n/filter.pid" ] && break; sleep 0.1; done
        pids+=("$(pgrep -s "$(cat "$work/vde$n/filter.pid")" | tr '\n' ' ')")
    else
        ip -n "$hub" link set "kvf${id}h${n}b" master "kvf${id}br" up
    fi

    dir=$work/h$n
    root=$dir/root
    mkdir -p "$dir/keys"
    "$bin/platformctl" --root "$root" init --computer "H$n" >/dev/null || fail "init H$n"
    ip netns exec "$ns" "$bin/platformd" --root "$root" >"$dir/platformd.out" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do [ -S "$root/run/scm.sock" ] && break; sleep 0.05; done
    PLATFORM_ROOT=$root bash "$source_dir/tools/install-kelvand.sh" "$build" >/dev/null 2>&1 ||
        fail "install kelvand2 on H$n"
    PLATFORM_ROOT=$root "$bin/platformctl" sc start kelvand2 --wait >/dev/null || fail "start H$n"

    ssh-keygen -q -t ed25519 -N '' -C "kv-fleet-h$n" -f "$dir/host_key"
    cp "$work/client_key.pub" "$dir/keys/root"
    cat >"$dir/sshd_config" <<CONF
Port 22
ListenAddress $net.$n
HostKey $dir/host_key
PidFile $dir/sshd.pid
AuthorizedKeysFile $dir/keys/%u
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
StrictModes no
UsePAM no
PrintMotd no
CONF
    if [ "$n" != 5 ]; then
        mkdir -p /run/sshd
        ip netns exec "$ns" /usr/sbin/sshd -D -e -f "$dir/sshd_config" 2>>"$dir/sshd.log" &
        pids+=($!)
    fi
    if [ "$n" = 6 ]; then
        echo "$net.$n $(cat "$work/other_key.pub")" >>"$work/known_hosts"
    else
        echo "$net.$n $(cat "$dir/host_key.pub")" >>"$work/known_hosts"
    fi
    echo "computer H$n ssh $net.$n bridge=$bin/platformctl root=$root" >>"$home/netmap"
done
echo "group slow: H7 H8" >>"$home/netmap"
# Every sshd listening before the first command.
for n in 1 2 3 4 6 7 8; do
    for _ in $(seq 100); do
        ip netns exec "kvf$id-h$n" ss -Hltn 2>/dev/null | grep -q "$net.$n:22" && break
        sleep 0.05
    done
done

tab() { ip netns exec "$hub" env PLATFORM_ROOT="$home" "$bin/kelvantab" "$@"; }
last_status=0
run() {
    tab "$@" >"$work/out" 2>"$work/err"
    last_status=$?
}
expect() { # STATUS SUMMARY-PATTERN WHAT
    [ "$last_status" = "$1" ] || fail "$3: exit status $last_status, not $1: $(cat "$work/out" "$work/err")"
    grep -Eq "$2" "$work/out" || fail "$3: no '$2' in: $(cat "$work/out" "$work/err")"
}
reachable="ok=6 changed=%s unchanged=%s failed=2 \\((H5, H6|H6, H5)\\)"

run --computer @FLEET ensure root --name nightly '0 3 * * *' '/bin/echo nightly'
expect 1 "$(printf "$reachable" 6 0)" "first ensure"
grep -Eq '^H5 +failed' "$work/out" && grep -Eq '^H6 +failed' "$work/out" ||
    fail "ensure: the two unreachable computers not named: $(cat "$work/out")"
run --computer @FLEET ensure root --name nightly '0 3 * * *' '/bin/echo nightly'
expect 1 "$(printf "$reachable" 0 6)" "second ensure"
[ "$(grep -c ' unchanged ' "$work/out")" = 6 ] || fail "second ensure: $(cat "$work/out")"

cat >"$work/schedule.tab" <<'TAB'
# kelvantab name=nightly
0 4 * * * root /bin/echo nightly
# kelvantab name=broken
0 0 1 1 * root /bin/sh -c 'exit 3'
*/30 * * * * root /bin/true
TAB
run --computer @FLEET apply "$work/schedule.tab" --check --diff
expect 1 "$(printf "$reachable" 6 0)" "apply --check --diff"
grep -q '^    +0 4 \* \* \* root /bin/echo nightly' "$work/out" &&
    grep -q '^    -0 3 \* \* \* root /bin/echo nightly' "$work/out" ||
    fail "apply --diff shows no change of nightly: $(cat "$work/out")"
run --computer H1 list root
grep -q '^0 3 \* \* \*' "$work/out" || fail "apply --check wrote: $(cat "$work/out")"

run --computer @FLEET apply "$work/schedule.tab"
expect 1 "$(printf "$reachable" 6 0)" "apply"
run --computer @FLEET,H1 apply "$work/schedule.tab"
expect 1 "$(printf "$reachable" 0 6)" "apply again"
run --computer @slow list root
grep -q 'name=broken' "$work/out" || fail "the slow computers lack the applied entries"

run --computer @FLEET allow root
expect 1 "$(printf "$reachable" 6 0)" "allow"
run --computer @FLEET run root --name broken
expect 1 "ok=6 changed=0 unchanged=0 failed=2" "run --name"
for n in 1 2 3 4 7 8; do
    for _ in $(seq 100); do
        tab --computer "H$n" history --failed >"$work/h" 2>&1
        grep -q 'exit 3' "$work/h" && break
        sleep 0.1
    done
done
run --computer @FLEET history --failed --since -1h
expect 1 "ok=6 changed=0 unchanged=0 failed=2" "history --failed"
[ "$(grep -c 'exit 3' "$work/out")" = 6 ] || fail "history --failed: $(cat "$work/out")"
for n in 1 2 3 4 7 8; do
    grep -Eq "^H$n +[0-9]+ +root .*exit 3" "$work/out" || fail "history: no failure of H$n"
done
# Newest first.
sed -n 's/.* \([0-9-]* [0-9:]*\) .*exit 3.*/\1/p' "$work/out" | sort -rc ||
    fail "history not newest first: $(cat "$work/out")"

run --computer @FLEET status
expect 1 "ok=6 changed=0 unchanged=0 failed=2" "status"
[ "$(grep -Ec ' ok +running, 3 entries in 1 accounts, last run .* exit 3, 1 failed in 24 h' "$work/out")" = 6 ] ||
    fail "status: $(cat "$work/out")"
run --computer @FLEET status --json
[ "$(grep -c '"service":"running"' "$work/out")" = 6 ] || fail "status --json: $(cat "$work/out")"

run --computer @FLEET remove root --name broken
expect 1 "$(printf "$reachable" 6 0)" "remove --name"
run --computer @FLEET remove root --name broken
expect 1 "$(printf "$reachable" 0 6)" "remove --name again"

run --computer @nosuchgroup status
[ "$last_status" = 2 ] || fail "an unknown group: exit status $last_status"
run --computer @FLEET ensure root --name 'bad name' '* * * * *' true
[ "$last_status" = 2 ] || fail "a bad name: exit status $last_status"
echo "fleet of 8: ensure, apply --check --diff, apply, run, history --failed, status, remove --name"
