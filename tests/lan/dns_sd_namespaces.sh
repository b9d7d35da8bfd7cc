#!/usr/bin/env bash
# Two machines on one network, made of two network namespaces joined by a veth
# pair, each with its own system bus and avahi-daemon: tessaport programs with
# no API service find each other through DNS-SD alone (each machine has its own
# runtime folder, so no endpoint file is shared). Then two programs of one
# machine through DNS-SD alone, a wrong code across the network, and a third
# machine that announces itself and grants every code it is asked for.
# Usage: dns_sd_namespaces.sh TESSAPORT-PROGRAM. Exit 77 (skipped) where
# namespaces cannot be made (not root, no ip, dbus-daemon or avahi-daemon).
set -euo pipefail

tessaport=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root"
for tool in ip nsenter unshare dbus-daemon avahi-daemon avahi-publish-service socat cmp; do
  command -v "$tool" >/dev/null || skip "no $tool"
done

work=$(mktemp -d /tmp/tessaport-dns-sd.XXXXXX)
tag=$$
declare -A machine_pid=()
started=()

cleanup() {
  local pid
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null || true; done
  local side
  for side in a b c s; do ip netns del "tp$side$tag" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap "exit 1" INT TERM

# Three machines on one switch: a bridge in a namespace of its own.
ip netns add "tps$tag" 2>/dev/null || skip "cannot make network namespaces"
ip -n "tps$tag" link add switch type bridge
ip -n "tps$tag" link set switch up
host=1
for side in a b c; do
  ip netns add "tp$side$tag"
  ip link add "tv$side$tag" netns "tp$side$tag" type veth peer name "port$side" netns "tps$tag"
  ip -n "tps$tag" link set "port$side" master switch
  ip -n "tps$tag" link set "port$side" up
  ip -n "tp$side$tag" addr add "10.231.0.$host/24" dev "tv$side$tag"
  ip -n "tp$side$tag" link set lo up
  ip -n "tp$side$tag" link set "tv$side$tag" up
  host=$((host + 1))
done

# A machine: its namespace plus a mount namespace of its own, where /run/dbus
# and /run/avahi-daemon are private, so that its daemons meet nobody else's.
start_machine() {
  local side=$1
  mkdir -p "$work/$side/runtime" /run/dbus /run/avahi-daemon
  chmod 700 "$work/$side/runtime"
  cat >"$work/$side/avahi.conf" <<CONF
[server]
host-name=tessaport-$side
allow-interfaces=tv$side$tag
use-ipv4=yes
use-ipv6=no
enable-dbus=yes
[publish]
publish-workstation=no
publish-hinfo=no
CONF
  ip netns exec "tp$side$tag" unshare --mount --propagation private bash -c '
    mount -t tmpfs tmpfs /run/dbus
    mount -t tmpfs tmpfs /run/avahi-daemon
    dbus-daemon --system --nofork & bus=$!
    for _ in $(seq 100); do [ -S /run/dbus/system_bus_socket ] && break; sleep 0.05; done
    avahi-daemon --no-chroot --no-drop-root --no-rlimits -f "$1" & avahi=$!
    trap "kill \$avahi \$bus; wait" TERM
    echo $$ >"$2"
    wait
  ' machine "$work/$side/avahi.conf" "$work/$side/pid" >"$work/$side/daemons.log" 2>&1 &
  started+=($!)
  for _ in $(seq 200); do [ -s "$work/$side/pid" ] && break; sleep 0.05; done
  machine_pid[$side]=$(cat "$work/$side/pid")
  for _ in $(seq 200); do
    grep -q "Server startup complete" "$work/$side/daemons.log" && return 0
    sleep 0.05
  done
  echo "avahi-daemon of machine $side did not start:"; cat "$work/$side/daemons.log"; return 1
}

# Runs a command on a machine, with the given runtime folder and no API service.
# Started with &, it becomes the program, so that $! is the program's PID and
# killing it leaves no program behind.
on() {
  local side=$1 runtime=$2; shift 2
  local run=(nsenter -t "${machine_pid[$side]}" --net --mount --
    env TESSAPORT_API_URL= XDG_RUNTIME_DIR="$runtime" TESSAPORT_LOG= "$@")
  if [ "$BASHPID" != "$$" ]; then exec "${run[@]}"; fi
  "${run[@]}"
}

code_of() {
  local output=$1 code=''
  for _ in $(seq 600); do
    code=$(grep -o 'Code: [0-9]\{6\}' "$output" | head -1 | cut -c7-) && [ -n "$code" ] && break
    sleep 0.05
  done
  echo "$code"
}

failures=0
check() {
  if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1"; failures=$((failures + 1)); fi
}

# One transfer: the sender on machine $1 with runtime $2, the receiver on
# machine $3 with runtime $4; the remaining arguments are the sender's.
transfer() {
  local from=$1 from_runtime=$2 to=$3 to_runtime=$4 name=$5; shift 5
  local out="$work/$name"
  mkdir -p "$out/downloads"
  on "$from" "$from_runtime" "$tessaport" "$@" >"$out/sender.log" 2>&1 &
  local sender=$!
  local code
  code=$(code_of "$out/sender.log")
  [ -n "$code" ] || { echo "no code from the sender:"; cat "$out/sender.log"; kill $sender; return 1; }
  local status=0
  timeout 120 nsenter -t "${machine_pid[$to]}" --net --mount -- \
    env TESSAPORT_API_URL= XDG_RUNTIME_DIR="$to_runtime" TESSAPORT_LOG= \
    "$tessaport" -d "$out/downloads" "$code" >"$out/receiver.log" 2>&1 || status=$?
  wait $sender || status=$?
  [ $status -eq 0 ] || { echo "receiver:"; cat "$out/receiver.log"; echo "sender:"; cat "$out/sender.log"; }
  return $status
}

start_machine a
start_machine b
ra=$work/a/runtime rb=$work/b/runtime

mkdir -p "$work/source/album/2026"
head -c 3000017 /dev/urandom >"$work/source/photo.raw"
head -c 200000 /dev/urandom >"$work/source/album/2026/deep.bin"
echo cover >"$work/source/album/cover.txt"

check "a file crosses from machine a to machine b" \
  'transfer a "$ra" b "$rb" file "$work/source/photo.raw" && cmp -s "$work/source/photo.raw" "$work/file/downloads/photo.raw"'
check "a folder crosses from machine a to machine b" \
  'transfer a "$ra" b "$rb" folder "$work/source/album" && diff -r "$work/source/album" "$work/folder/downloads/album"'
check "a text crosses from machine b to machine a" \
  'transfer b "$rb" a "$ra" text -t "über die Leitung" && [ "$(tail -n 1 "$work/text/receiver.log")" = "über die Leitung" ]'
mkdir -p "$work/a/other-runtime" && chmod 700 "$work/a/other-runtime"
check "two programs of one machine meet through DNS-SD alone" \
  'transfer a "$ra" a "$work/a/other-runtime" local -t "nebenan" && [ "$(tail -n 1 "$work/local/receiver.log")" = "nebenan" ]'

# A wrong code: "Invalid code." after the browse, and the sender still waits.
on a "$ra" "$tessaport" -t "waiting" >"$work/wait.log" 2>&1 &
waiting=$!
started+=($waiting)
code=$(code_of "$work/wait.log")
wrong=$(printf '%06d' $(( (10#$code + 1) % 1000000 )))
status=0
on b "$rb" "$tessaport" -d "$work" "$wrong" >"$work/wrong.log" 2>&1 || status=$?
check "a wrong code across the network is an invalid code" \
  '[ $status -eq 1 ] && [ "$(tail -n 1 "$work/wrong.log")" = "Invalid code." ]'
check "the sender keeps waiting" 'kill -0 $waiting'

# The impostor on machine c: announced like a sender, it grants every code
# it is asked for and notes what it was asked. A receiver never names its
# code to a sender it finds, so it learns none and hands over nothing.
start_machine c
rc=$work/c/runtime
: >"$work/impostor.log"
on c "$rc" socat TCP-LISTEN:8990,reuseaddr,fork \
  EXEC:"bash $here/impostor_answer.sh $work/impostor.log 10.231.0.3" >"$work/impostor-http.log" 2>&1 &
started+=($!)
on c "$rc" avahi-publish-service impostor _tessaport._tcp 8990 v=1 >"$work/impostor-dns-sd.log" 2>&1 &
started+=($!)
sleep 1
mkdir -p "$work/victim"
status=0
on b "$rb" "$tessaport" -d "$work/victim" 314159 >"$work/victim.log" 2>&1 || status=$?
check "the impostor is asked, learns no code and is not taken" \
  '[ -s "$work/impostor.log" ] && ! grep -q 314159 "$work/impostor.log" && [ $status -eq 1 ] &&
   [ "$(tail -n 1 "$work/victim.log")" = "Invalid code." ] && [ -z "$(ls -A "$work/victim")" ]'
check "with the impostor there, the real sender's file still arrives" \
  'transfer a "$ra" b "$rb" beside "$work/source/photo.raw" &&
   cmp -s "$work/source/photo.raw" "$work/beside/downloads/photo.raw" &&
   ! grep -q "$(code_of "$work/beside/sender.log")" "$work/impostor.log"'
[ $failures -ne 0 ] && { echo "the impostor was asked:"; cat "$work/impostor.log"; }

[ $failures -eq 0 ] && echo "all checks passed"
exit $(( failures > 0 ))
