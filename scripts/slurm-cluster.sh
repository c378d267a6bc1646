#!/usr/bin/env bash
# A private one-node Slurm cluster under one folder, for the farm tests and for
# trying the farm by hand: its own munged, slurmctld and slurmd, its own ports,
# every file (configuration, key, state, spool, pid files, logs) in the folder,
# no systemd and nothing system-wide.
#
#   slurm-cluster.sh start DIR    starts it (or finds it up) and prints the client
#                                 environment, one KEY=VALUE a line:
#                                   SLURM_CONF=DIR/slurm.conf
#   slurm-cluster.sh stop DIR     cancels its jobs, stops its daemons, kills what is
#                                 left of them and of their jobs; keeps DIR/log
#   slurm-cluster.sh status DIR   exit 0 when its three daemons run
#
# Several nodes, each its own host name, address and CPUs (slurm-nodes.sh
# beside this script does it; stop and status go there for such a cluster):
#   slurm-cluster.sh start DIR NODES CPUS    NODES nodes of CPUS CPUs each
#   slurm-cluster.sh kill-node DIR NAME      the node dies, its jobs with it
#   slurm-cluster.sh start-node DIR NAME     it comes back
#
# DIR must be absolute and short (at most 70 bytes): the munge socket and
# slurmstepd's sockets (DIR/spool/<node>_<job>.<step>) must fit the 108 bytes of
# a Unix socket path. A DIR that exists must be empty or made by this script.
#
# Settings from the environment:
#   SLURM_CLUSTER_PORT=N         slurmctld on N, slurmd on N+1 (default: a free
#                                pair from a random start in 20000-39999)
#   SLURM_CLUSTER_TIMEOUT=30     seconds to wait for the node to come up
#   SLURM_CLUSTER_MIN_JOB_AGE=300  seconds a finished job stays listed (MinJobAge)
#
# The daemons run as the calling user. Every client (sbatch, squeue, scontrol,
# scancel, sinfo) finds the cluster through SLURM_CONF. All daemons are started
# with SLURM_CONF in their environment too: Slurm doesn't need it, but stop uses
# it to tell this cluster's processes (and its jobs', which inherit it) from any
# other's.
set -euo pipefail

usage() {
    echo "usage: $0 start DIR [NODES CPUS] | stop|status DIR | kill-node|start-node DIR NAME" >&2
    exit 2
}

nodes_script=$(dirname "$0")/slurm-nodes.sh
case "${1:-}" in
start) [ $# -eq 4 ] && exec bash "$nodes_script" "$@" ;;
kill-node | start-node)
    [ $# -eq 3 ] || usage
    exec bash "$nodes_script" "$@"
    ;;
stop | status) [ $# -eq 2 ] && [ -e "${2%/}/.slurm-nodes" ] && exec bash "$nodes_script" "$@" ;;
esac
[ $# -eq 2 ] || usage
action=$1
dir=$2

case "$dir" in
/*) ;;
*)
    echo "slurm-cluster: $dir is not an absolute path" >&2
    exit 2
    ;;
esac
dir=${dir%/}
if [ ${#dir} -gt 70 ]; then
    echo "slurm-cluster: $dir is longer than 70 bytes; Unix socket paths below it would not fit" >&2
    exit 2
fi

conf=$dir/slurm.conf
marker=$dir/.slurm-cluster
timeout_s=${SLURM_CLUSTER_TIMEOUT:-30}
min_job_age=${SLURM_CLUSTER_MIN_JOB_AGE:-300}
export SLURM_CONF=$conf

# The pid in FILE when that process is alive and is the program NAME.
alive_pid() {
    local file=$1 name=$2 pid comm
    [ -r "$file" ] || return 1
    { read -r pid <"$file"; } 2>/dev/null || return 1
    [[ "$pid" =~ ^[0-9]+$ ]] || return 1
    { read -r comm <"/proc/$pid/comm"; } 2>/dev/null || return 1
    [ "$comm" = "$name" ] || return 1
    echo "$pid"
}

is_up() {
    alive_pid "$dir/munge/munged.pid" munged >/dev/null \
        && alive_pid "$dir/run/slurmctld.pid" slurmctld >/dev/null \
        && alive_pid "$dir/run/slurmd.pid" slurmd >/dev/null
}

# Every process of this cluster: its daemons and slurmstepd (by name), and the
# jobs' own processes (SLURM_JOB_ID beside this SLURM_CONF in their
# environment). Forks cost ~30 ms here, so the walk over /proc runs none.
cluster_pids() {
    local path pid comm kv mine job
    for path in /proc/[0-9]*; do
        pid=${path#/proc/}
        [ "$pid" = "$$" ] && continue
        comm=
        { read -r comm <"$path/comm"; } 2>/dev/null || continue
        mine=0
        job=0
        {
            while IFS= read -r -d '' kv; do
                [ "$kv" = "SLURM_CONF=$conf" ] && mine=1
                [ "${kv%%=*}" = SLURM_JOB_ID ] && job=1
            done <"$path/environ"
        } 2>/dev/null || true
        [ $mine -eq 1 ] || continue
        case "$comm" in
        slurmctld | slurmscriptd | slurmd | slurmstepd | munged) echo "$pid" ;;
        *) [ $job -eq 1 ] && echo "$pid" ;;
        esac
    done
    return 0
}

# Waits up to SECONDS (in tenths) until COMMAND succeeds.
wait_for() {
    local tenths=$(($1 * 10))
    shift
    while ! "$@"; do
        tenths=$((tenths - 1))
        [ $tenths -gt 0 ] || return 1
        sleep 0.1
    done
}

no_cluster_pids() { [ -z "$(cluster_pids)" ]; }

# True when none of the PIDs runs any more (gone, or a zombie awaiting its
# reaping). The pid files can't tell: slurmctld removes its own before it has
# finished shutting down.
pids_ended() {
    local pid stat
    for pid in "$@"; do
        { read -r stat <"/proc/$pid/stat"; } 2>/dev/null || continue
        stat=${stat##*) }
        [ "${stat%% *}" = Z ] || return 1
    done
    return 0
}
queue_empty() { [ -z "$(timeout 10 squeue -h -o %A 2>/dev/null)" ]; }

stop() {
    [ -f "$marker" ] || return 0
    # Jobs first: `scontrol shutdown` leaves running jobs behind, orphaned.
    local controller daemon
    controller=$(alive_pid "$dir/run/slurmctld.pid" slurmctld || true)
    daemon=$(alive_pid "$dir/run/slurmd.pid" slurmd || true)
    if [ -n "$controller" ]; then
        local jobs
        jobs=$(timeout 10 squeue -h -o %A 2>/dev/null || true)
        if [ -n "$jobs" ]; then
            # shellcheck disable=SC2086 # one job id a word
            timeout 10 scancel $jobs 2>/dev/null || true
            # KillWait is 5 s: a job that ignores SIGTERM lasts that long.
            wait_for 8 queue_empty || true
        fi
        timeout 10 scontrol shutdown >/dev/null 2>&1 || true
        # shellcheck disable=SC2086 # slurmd's pid is empty when it has died
        wait_for 5 pids_ended $controller $daemon || true
    fi
    local pids
    pids=$(cluster_pids)
    if [ -n "$pids" ]; then
        # slurmstepd ignores SIGTERM; a job's processes outlive a stopped slurmd.
        # shellcheck disable=SC2086
        kill -KILL $pids 2>/dev/null || true
        wait_for 5 no_cluster_pids || {
            echo "slurm-cluster: processes still running after SIGKILL: $(cluster_pids | tr "\n" " ")" >&2
            return 1
        }
    fi
    rm -f "$dir/run/slurmctld.pid" "$dir/run/slurmd.pid" "$dir/munge/munged.pid" "$dir/munge/munge.socket"*
}

# A free pair of TCP ports N and N+1: none of /proc/net/tcp{,6}'s sockets,
# listening or not, has either as its local port.
free_port_pair() {
    local used=" " table local_addr port
    for table in /proc/net/tcp /proc/net/tcp6; do
        [ -r "$table" ] || continue
        while read -r _ local_addr _; do
            [ "$local_addr" = local_address ] && continue
            port=$((16#${local_addr##*:}))
            used+="$port "
        done <"$table"
    done
    local start=$((20000 + RANDOM % 20000)) n
    for ((n = start; n < 40000; n += 2)); do
        if [[ "$used" != *" $n "* && "$used" != *" $((n + 1)) "* ]]; then
            echo "$n"
            return 0
        fi
    done
    return 1
}

write_conf() {
    local port=$1 node=$2 hardware=$3 user
    user=$(id -un)
    # `slurmd -C` prints the node's hardware as one line:
    #   NodeName=vm CPUs=2 Boards=1 SocketsPerBoard=1 CoresPerSocket=2 ThreadsPerCore=1 RealMemory=24104
    cat >"$conf" <<EOF
ClusterName=reelwright
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$port
SlurmdPort=$((port + 1))
SlurmUser=$user
SlurmdUser=$user
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge/munge.socket
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/run/slurmctld.pid
SlurmdPidFile=$dir/run/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
SlurmctldDebug=info
SlurmdDebug=info
# Else "error: Configured MailProg is invalid" at every start.
MailProg=/bin/true
# No cgroups in a container: plain process tracking, no task confinement.
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
# No slurmdbd: finished jobs are known to squeue/scontrol for MinJobAge seconds,
# and to \`sacct -c\` through the job completion file.
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/filetxt
JobCompLoc=$dir/log/jobcomp.txt
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/backfill
# The default delay of 3 s holds every batch job that long before it may start.
SchedulerParameters=batch_sched_delay=0
SwitchType=switch/none
MpiDefault=none
# A node that went DOWN for not answering comes back when its slurmd does.
ReturnToService=1
# A node failure ends the job NODE_FAIL instead of queueing it again.
JobRequeue=0
MinJobAge=$min_job_age
# SIGTERM to SIGKILL at a cancel or time limit (default 30 s).
KillWait=5
SlurmdTimeout=30
SlurmctldTimeout=30
# A client gives up on a controller that doesn't answer after this (default
# 10 s): the tests of an unreachable Slurm wait that long each time.
MessageTimeout=4
InactiveLimit=0
${hardware/NodeName=$node/NodeName=$node NodeHostname=$node NodeAddr=127.0.0.1} State=UNKNOWN
PartitionName=debug Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF
}

node_idle() { [ "$(timeout 10 sinfo -h -N -o %T 2>/dev/null)" = idle ]; }
port_taken() { grep -qs "Address already in use" "$dir/log/slurmctld.log" "$dir/log/slurmd.log"; }

# Starts slurmctld and slurmd on PORT, PORT+1; 0 when the node is idle,
# 3 when a port turned out taken, 1 otherwise.
start_daemons() {
    local port=$1 node=$2 hardware=$3
    write_conf "$port" "$node" "$hardware"
    : >"$dir/log/slurmctld.log"
    : >"$dir/log/slurmd.log"
    # Both fork into the background; their standard streams must not hold the
    # caller's pipes open (a test reading this script's output would wait for them).
    slurmctld -f "$conf" </dev/null >>"$dir/log/slurmctld.out" 2>&1
    slurmd -f "$conf" -N "$node" </dev/null >>"$dir/log/slurmd.out" 2>&1
    local tenths=$((timeout_s * 10))
    while true; do
        # A taken port isn't in the exit code: the daemon forks first, then dies with
        #   fatal: slurm_init_msg_engine_port error Address already in use
        if port_taken; then
            return 3
        fi
        # sinfo only once both daemons run: against a controller that is down
        # it takes ~9 s to fail.
        if alive_pid "$dir/run/slurmctld.pid" slurmctld >/dev/null \
            && alive_pid "$dir/run/slurmd.pid" slurmd >/dev/null && node_idle; then
            return 0
        fi
        tenths=$((tenths - 2))
        if [ $tenths -le 0 ]; then
            return 1
        fi
        sleep 0.2
    done
}

start() {
    if [ -d "$dir" ] && [ ! -f "$marker" ] && [ -n "$(ls -A "$dir")" ]; then
        echo "slurm-cluster: $dir is not empty and was not made by this script" >&2
        exit 1
    fi
    if [ -f "$marker" ] && is_up; then
        echo "SLURM_CONF=$conf"
        return 0
    fi
    local missing=() cmd
    for cmd in munged mungekey slurmctld slurmd sinfo squeue scontrol scancel sbatch timeout hostname; do
        command -v "$cmd" >/dev/null 2>&1 || missing+=("$cmd")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "slurm-cluster: missing ${missing[*]}; install them with" \
            "apt-get install --no-install-recommends slurmctld slurmd slurm-client munge" >&2
        exit 1
    fi
    # A half-dead instance (one daemon gone) is stopped and started afresh.
    stop
    mkdir -p "$dir"
    : >"$marker"
    mkdir -p "$dir/munge" "$dir/state" "$dir/spool" "$dir/run" "$dir/log"
    chmod 755 "$dir/munge"
    [ -f "$dir/munge/munge.key" ] || mungekey -c -k "$dir/munge/munge.key"

    local node hardware port rc
    node=$(hostname -s)
    hardware=$(slurmd -C | head -n 1)
    for attempt in 1 2; do
        if [ -n "${SLURM_CLUSTER_PORT:-}" ]; then
            port=$SLURM_CLUSTER_PORT
        else
            port=$(free_port_pair) || {
                echo "slurm-cluster: no free pair of ports" >&2
                exit 1
            }
        fi
        # --force: munged refuses a socket below a folder others can't enter
        # (a `mktemp -d` folder is 0700).
        munged --force --key-file="$dir/munge/munge.key" --socket="$dir/munge/munge.socket" \
            --pid-file="$dir/munge/munged.pid" --log-file="$dir/munge/munged.log" \
            --seed-file="$dir/munge/munged.seed" </dev/null >/dev/null 2>&1
        rc=0
        start_daemons "$port" "$node" "$hardware" || rc=$?
        [ $rc -eq 0 ] && break
        if [ $rc -eq 3 ] && [ -z "${SLURM_CLUSTER_PORT:-}" ] && [ $attempt -eq 1 ]; then
            # Taken between the look and the start: once more with other ports.
            stop
            continue
        fi
        if [ $rc -eq 3 ]; then
            echo "slurm-cluster: port $port or $((port + 1)) is taken" >&2
        else
            echo "slurm-cluster: the node did not come up within ${timeout_s} s (ports $port, $((port + 1)))" >&2
        fi
        echo "--- $dir/log/slurmctld.log" >&2
        tail -n 15 "$dir/log/slurmctld.log" >&2 || true
        echo "--- $dir/log/slurmd.log" >&2
        tail -n 15 "$dir/log/slurmd.log" >&2 || true
        stop || true
        exit 1
    done
    echo "SLURM_CONF=$conf" >"$dir/env"
    echo "SLURM_CONF=$conf"
}

case "$action" in
start) start ;;
stop) stop ;;
status)
    if [ -f "$marker" ] && is_up; then
        echo "up"
    else
        echo "down"
        exit 1
    fi
    ;;
*) usage ;;
esac
