# Shared by the benchmark scripts: which threads are the stack's, and a shaped
# link between two network namespaces, tplb_a and tplb_b, as between two
# machines. The link's callers set rate (a tc rate or "none"), loss (percent),
# cores ("split" or "shared") and pids (children stop_all ends).

ns_a=tplb_a ns_b=tplb_b
ip_a=10.78.0.1 ip_b=10.78.0.2

link_down() {
    ip netns del "$ns_a" 2>/dev/null || true
    ip netns del "$ns_b" 2>/dev/null || true
}

# Commands run in side a or b: "${in_a[@]}" CMD... With cores=split each side
# runs on a core of its own, as on two machines. Left to the scheduler, both
# ends' threads share the cores, and the rate of one transfer swung between 20
# and 80 MB/s from run to run with where they landed.
in_a=() in_b=()

link_up() {
    link_down
    in_a=(ip netns exec "$ns_a") in_b=(ip netns exec "$ns_b")
    if [[ $cores == split && $(nproc) -ge 2 ]]; then
        in_a+=(taskset -c 0) in_b+=(taskset -c 1)
    fi
    ip netns add "$ns_a"
    ip netns add "$ns_b"
    ip link add tplbva type veth peer name tplbvb
    ip link set tplbva netns "$ns_a"
    ip link set tplbvb netns "$ns_b"
    local side ns dev address
    for side in a b; do
        if [[ $side == a ]]; then ns=$ns_a dev=tplbva address=$ip_a; else ns=$ns_b dev=tplbvb address=$ip_b; fi
        ip -n "$ns" link set lo up
        ip -n "$ns" addr add "$address/24" dev "$dev"
        ip -n "$ns" link set "$dev" up
        if [[ $rate != none ]]; then
            tc -n "$ns" qdisc add dev "$dev" root tbf rate "$rate" burst 256kb latency 100ms
        fi
        if [[ $loss != 0 ]]; then
            # No netem on every kernel: drop a random share of the packets
            # arriving at each side. A sender's datagrams sent together (or a
            # TCP segment of 64 KiB) cross a veth whole, so the device cuts
            # them first, as a real link carries them: one packet each.
            local per_mille
            per_mille=$(awk -v p="$loss" 'BEGIN { printf "%d", p * 10 }')
            ip -n "$ns" link set dev "$dev" gso_max_segs 1
            ip netns exec "$ns" nft add table inet tplb_loss
            ip netns exec "$ns" nft add chain inet tplb_loss in '{ type filter hook prerouting priority 0; }'
            ip netns exec "$ns" nft add rule inet tplb_loss in iifname "$dev" numgen random mod 1000 '<' "$per_mille" drop
        fi
    done
}

stop_all() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    pids=()
}

# Waits up to $2 seconds for the regex $3 in file $1 and prints its first group.
wait_for() {
    local file="$1" seconds="$2" pattern="$3" tries
    for ((tries = 0; tries < seconds * 10; tries++)); do
        if [[ -f "$file" ]] && [[ "$(cat "$file")" =~ $pattern ]]; then
            echo "${BASH_REMATCH[1]}"
            return 0
        fi
        sleep 0.1
    done
    echo "timed out waiting in $file; it holds:" >&2
    cat "$file" >&2 || true
    return 1
}

now() { date +%s.%N; }

# Whether a thread of that name is one the WebRTC stack made: its rtc_*
# threads and its task queues. Every other thread is our own.
stack_thread() {
    case "$1" in
        rtc_* | rtc-* | *TaskQueue* | *_queue* | *-queue*) return 0 ;;
    esac
    return 1
}

# Waits for child $1 at most $2 seconds, then ends it; returns its exit status.
wait_at_most() {
    local pid="$1" tries
    for ((tries = 0; tries < $2 * 5; tries++)); do
        kill -0 "$pid" 2>/dev/null || break
        pause 0.2
    done
    if kill -0 "$pid" 2>/dev/null; then
        echo "process $pid took longer than $2 s; ending it" >&2
        kill "$pid" 2>/dev/null || true
    fi
    wait "$pid"
}

median() { tr ' ' '\n' | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Sleeps $1 seconds without starting a process (a read that times out on a
# pipe nobody writes to), for sampling loops that must not disturb what they
# measure.
pause() {
    [[ -n "${pause_fd:-}" ]] || exec {pause_fd}<> <(:)
    read -r -t "$1" -u "$pause_fd" _ || true
}

# Writes "total network own rss_kb" of process $1 to $2 every 0.2 s until it
# ends (CPU in clock ticks; the total includes threads that already ended).
# The stack's threads are the rtc_* ones it was given plus its task queues.
# Shell built-ins only: a fork per sample costs the measured programs a core's
# share on a small machine.
watch_process() {
    local pid="$1" out="$2" task comm stat rest total network own rss key value
    while [[ -d /proc/$pid ]]; do
        pause 0.2
        network=0 own=0
        for task in /proc/"$pid"/task/*; do
            { read -r comm <"$task/comm" && read -r stat <"$task/stat"; } 2>/dev/null || continue
            rest=${stat##*) }
            read -r -a fields <<<"$rest"
            if [[ $comm == rtc_network ]]; then
                network=$((network + fields[11] + fields[12]))
            elif ! stack_thread "$comm"; then
                own=$((own + fields[11] + fields[12]))
            fi
        done
        # A read that fails only skips this sample: the last one must come late.
        read -r stat 2>/dev/null </proc/"$pid"/stat || continue
        rest=${stat##*) }
        read -r -a fields <<<"$rest"
        total=$((fields[11] + fields[12]))
        rss=""
        while read -r key value _; do
            [[ $key == VmHWM: ]] && rss=$value
        done 2>/dev/null </proc/"$pid"/status
        [[ -n "$rss" ]] || continue
        echo "$total $network $own $rss" >"$out"
    done
}
