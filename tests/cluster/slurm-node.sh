#!/usr/bin/env bash
# slurm-node.sh start|stop DIR: a one-node Slurm cluster on this machine for
# the tests, everything it needs under DIR: its own munge daemon and socket,
# a private slurm.conf on ports no other Slurm here uses, and the controller
# and node daemons. Clients reach it with SLURM_CONF=DIR/slurm.conf.
#
# start exits 77 (ctest's skip) when this machine cannot run a cluster, with
# the reason in DIR/unavailable for the tests to report; stop ends only the
# daemons whose pid files are under DIR.
set -euo pipefail
action="$1"
dir="$(mkdir -p "$2" && cd "$2" && pwd)"

unavailable() {
  echo "$1" >"$dir/unavailable"
  echo "slurm-node: no cluster: $1"
  exit 77
}

# A port nothing listens on, from $1 upwards, other than $2.
free_port() {
  local port="$1"
  while [ "$port" = "${2:-}" ] || ss -Htan "( sport = :$port )" | grep -q .; do
    port=$((port + 1))
  done
  echo "$port"
}

write_config() {
  local controller_port node_port cpus
  controller_port="$(free_port 6917)"
  node_port="$(free_port $((controller_port + 1)) "$controller_port")"
  cpus="$(nproc)"
  # The scheduler runs every second and at once on a submission, so an array
  # task held back by the throttle starts as soon as another ends; a
  # cancelled task gets 5 s between SIGTERM and SIGKILL, room for a clean stop.
  cat >"$dir/slurm.conf" <<EOF
ClusterName=vidmorph
SlurmctldHost=localhost
SlurmUser=root
SlurmctldPort=$controller_port
SlurmdPort=$node_port
AuthType=auth/munge
AuthInfo=socket=$dir/munge/munge.socket
CryptoType=crypto/munge
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/run/slurmctld.pid
SlurmdPidFile=$dir/run/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/builtin
SchedulerParameters=sched_interval=1,batch_sched_delay=0
KillWait=5
ReturnToService=2
MpiDefault=none
NodeName=localhost NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=main Nodes=localhost Default=YES MaxTime=INFINITE State=UP
EOF
}

# munged refuses a socket folder others cannot enter or that others may write.
start_munge() {
  local key=/etc/munge/munge.key
  if [ ! -s "$key" ]; then
    mungekey --create --keyfile="$key"
    chown munge:munge "$key"
  fi
  mkdir -p "$dir/munge"
  chown munge:munge "$dir/munge"
  chmod 755 "$dir/munge"
  runuser -u munge -- /usr/sbin/munged --socket="$dir/munge/munge.socket" --key-file="$key" \
    --pid-file="$dir/munge/munged.pid" --log-file="$dir/munge/munged.log" --seed-file="$dir/munge/munged.seed"
}

wait_for_idle_node() {
  local i
  for i in $(seq 1 60); do
    if [ "$(sinfo -h -N -o %t 2>/dev/null)" = idle ]; then
      return 0
    fi
    sleep 0.5
  done
  echo "slurm-node: the node did not become idle in 30 s" >&2
  tail -n 20 "$dir/log/slurmctld.log" "$dir/log/slurmd.log" >&2 || true
  return 1
}

start() {
  rm -f "$dir/unavailable"
  [ "$(id -u)" -eq 0 ] || unavailable "the daemons need root (running as $(id -un))"
  local program
  for program in munged slurmctld slurmd sbatch squeue sinfo scancel; do
    PATH="$PATH:/usr/sbin" command -v "$program" >/dev/null \
      || unavailable "$program is missing (Debian packages munge slurmctld slurmd slurm-client)"
  done
  stop_daemons
  rm -rf "$dir/state" "$dir/spool" "$dir/log" "$dir/run" "$dir/munge"
  mkdir -p "$dir/state" "$dir/spool" "$dir/log" "$dir/run"
  write_config
  export SLURM_CONF="$dir/slurm.conf"
  start_munge
  /usr/sbin/slurmctld -c
  /usr/sbin/slurmd -N localhost
  if ! wait_for_idle_node; then
    stop_daemons
    exit 1
  fi
  echo "slurm-node: node idle, SLURM_CONF=$SLURM_CONF"
}

# stop_pid FILE: ends the daemon whose pid FILE holds, if it still runs.
stop_pid() {
  local file="$1" pid i
  [ -s "$file" ] || return 0
  pid="$(cat "$file")"
  if kill "$pid" 2>/dev/null; then
    for i in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
  fi
  rm -f "$file"
}

# Jobs a failed test left behind are cancelled first, so no task outlives
# the cluster that ran it.
cancel_jobs() {
  [ -s "$dir/run/slurmctld.pid" ] && [ -s "$dir/slurm.conf" ] || return 0
  export SLURM_CONF="$dir/slurm.conf"
  scancel --full --quiet --user="$(id -un)" || return 0
  local i
  for i in $(seq 1 80); do
    [ -z "$(squeue -h -o %i 2>/dev/null)" ] && return 0
    sleep 0.25
  done
}

stop_daemons() {
  cancel_jobs
  stop_pid "$dir/run/slurmd.pid"
  stop_pid "$dir/run/slurmctld.pid"
  stop_pid "$dir/munge/munged.pid"
}

case "$action" in
  start) start ;;
  stop) stop_daemons ;;
  *) echo "usage: slurm-node.sh start|stop DIR" >&2; exit 2 ;;
esac
