#!/usr/bin/env bash
# A lab of simulated terminals and the tool, on this machine, isolated from every real
# network. Called by `./run.sh --demo`; usage: scripts/demo.sh <build dir> [terminals]
#
#   tool namespace  velkd<pid>t   10.78.0.1/16 on a veth, default route into the veth
#   terminal ns     velkd<pid>s   10.78.0.2/16 plus the terminals' own addresses
#   serial line     a socat pty pair; the tool's end is COM1 (VELK_COM_DIR)
#
# velk-sim plays the terminals in the terminal namespace: LAN and WIFI terminals answer on
# UDP 41486, RS232-CAN terminals on the pty. The tool runs in the tool namespace on the
# current display with a settings file of its own (defaults: UDP port 41487, COM1).
# Its broadcasts can only reach the veth pair. Everything is removed when the tool exits
# or the script is interrupted. Needs root (network namespaces).
set -euo pipefail

BUILD=${1:?usage: scripts/demo.sh <build dir> [terminals]}
COUNT=${2:-36}
SRC=$(cd "$(dirname "$0")/.." && pwd)
TOOL=$BUILD/velk-tool
SIM=$BUILD/velk-sim

say() { echo "demo: $*"; }

if [ "$(id -u)" -ne 0 ]; then
  say "this needs root to create network namespaces; run it as: sudo --preserve-env=DISPLAY,XAUTHORITY,WAYLAND_DISPLAY,XDG_RUNTIME_DIR ./run.sh --demo"
  exit 1
fi
for b in "$TOOL" "$SIM"; do
  [ -x "$b" ] || { say "missing $b (build it: cmake --build $BUILD --target velk-tool velk-sim)"; exit 1; }
done
command -v ip >/dev/null || { say "the 'ip' command (iproute2) is missing"; exit 1; }
command -v socat >/dev/null || { say "socat is missing"; exit 1; }
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  say "no display: DISPLAY and WAYLAND_DISPLAY are both unset. Start it from a desktop session,"
  say "or with a virtual one: Xvfb :99 & DISPLAY=:99 ./run.sh --demo"
  exit 1
fi
if [ -n "${DISPLAY:-}" ] && [ -z "${XAUTHORITY:-}" ] && [ -n "${SUDO_USER:-}" ]; then
  home=$(getent passwd "$SUDO_USER" | cut -d: -f6)
  [ -f "$home/.Xauthority" ] && export XAUTHORITY=$home/.Xauthority
fi

NS_TOOL=velkd$$t
NS_TERM=velkd$$s
VETH_TOOL=vd$$t
VETH_TERM=vd$$s
LAB=$(mktemp -d /tmp/velk-demo.XXXXXX)
SOCAT_PID=""
SIM_PID=""
TOOL_PID=""

cleanup() {
  set +e
  [ -n "$TOOL_PID" ] && kill "$TOOL_PID" 2>/dev/null && wait "$TOOL_PID" 2>/dev/null
  [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null
  [ -n "$SOCAT_PID" ] && kill "$SOCAT_PID" 2>/dev/null
  for ns in "$NS_TOOL" "$NS_TERM"; do
    if ip netns list | grep -qw "$ns"; then
      # Only processes this script started live in its namespaces.
      for pid in $(ip netns pids "$ns" 2>/dev/null); do kill "$pid" 2>/dev/null; done
      ip netns del "$ns" 2>/dev/null   # takes the veth pair with it
    fi
  done
  [ -n "$SIM_PID" ] && wait "$SIM_PID" 2>/dev/null
  [ -n "$SOCAT_PID" ] && wait "$SOCAT_PID" 2>/dev/null
  # The namespaces and processes are gone; what they wrote stays for reading afterwards.
  rm -f "$LAB/app/velk-tool" "$LAB/app/velk-libhost" "$LAB/app/VIZERUVUDAZ.dll" \
        "$LAB/com/COM1" "$LAB/ttyA" "$LAB/ttyB"
  if [ -s "$LAB/sim.log" ]; then
    say "velk-sim's summary:"
    tail -n 3 "$LAB/sim.log" | sed 's/^/  /'
  fi
  say "lab ended; kept in $LAB: sim.log (the simulator's output), app/Log/ (the tool's day logs), app/Config/"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

say "making the lab: namespaces $NS_TOOL (tool) and $NS_TERM (terminals)"
ip netns add "$NS_TOOL"
ip netns add "$NS_TERM"
ip link add "$VETH_TOOL" type veth peer name "$VETH_TERM"
ip link set "$VETH_TOOL" netns "$NS_TOOL"
ip link set "$VETH_TERM" netns "$NS_TERM"
ip -n "$NS_TOOL" addr add 10.78.0.1/16 dev "$VETH_TOOL"
ip -n "$NS_TERM" addr add 10.78.0.2/16 dev "$VETH_TERM"
for ns in "$NS_TOOL" "$NS_TERM"; do ip -n "$ns" link set lo up; done
ip -n "$NS_TOOL" link set "$VETH_TOOL" up
ip -n "$NS_TERM" link set "$VETH_TERM" up
# 255.255.255.255 needs a route; this one leads into the veth and nowhere else.
ip -n "$NS_TOOL" route add default dev "$VETH_TOOL"
# The terminals' own addresses, so that frames sent to one terminal reach it.
for ((i = 0; i < COUNT; i++)); do
  ip -n "$NS_TERM" addr add "10.78.1.$((1 + i % 250))/16" dev "$VETH_TERM" 2>/dev/null || true
done

say "serial line: a pty pair, the tool's end as COM1"
socat pty,raw,echo=0,link="$LAB/ttyA" pty,raw,echo=0,link="$LAB/ttyB" 2>"$LAB/socat.log" &
SOCAT_PID=$!
for _ in $(seq 50); do [ -e "$LAB/ttyA" ] && [ -e "$LAB/ttyB" ] && break; sleep 0.1; done
[ -e "$LAB/ttyA" ] && [ -e "$LAB/ttyB" ] || { say "socat did not make the pty pair"; cat "$LAB/socat.log"; exit 1; }
mkdir -p "$LAB/com"
ln -s "$LAB/ttyA" "$LAB/com/COM1"

say "starting velk-sim with $COUNT terminals (LAN, WIFI, RS232-CAN in turn); its output: $LAB/sim.log"
ip netns exec "$NS_TERM" "$SIM" --udp 41486 --serial "$LAB/ttyB" --baud 38400 \
  --count "$COUNT" --kind mixed --sn-base 00A000000001 --machine-base 1 --version 2.4.0.13 \
  --ip-base 10.78.1.1 --mask 255.255.0.0 --gateway 10.78.0.1 --server 10.78.0.1:8000 \
  >"$LAB/sim.log" 2>&1 &
SIM_PID=$!
for _ in $(seq 100); do grep -q "velk-sim ready" "$LAB/sim.log" && break; sleep 0.1; done
grep -q "velk-sim ready" "$LAB/sim.log" || { say "velk-sim did not start:"; cat "$LAB/sim.log"; exit 1; }

# The tool keeps its settings and log beside its executable: give it a folder of its own.
mkdir -p "$LAB/app/Config"
cp "$TOOL" "$LAB/app/velk-tool"
cp "$SRC/Config/DeviceType.dat" "$LAB/app/Config/" 2>/dev/null || true
# Old-firmware terminals: the device library host with the stand-in library beside the
# tool; terminal 3 fails at its 40th packet, and packets take 3 ms so that the percentage
# can be watched (README, "Stand-in device library"; VELK_STANDIN replaces this).
for f in velk-libhost VIZERUVUDAZ.dll; do
  if [ -f "$BUILD/$f" ]; then cp "$BUILD/$f" "$LAB/app/$f"; fi
done

say "starting the tool. In its window: press 串口开关 and UDP 开关, then 搜索设备."
say "Close the window to end the demo."
env_args=(VELK_COM_DIR="$LAB/com" VELK_STANDIN="${VELK_STANDIN:-failpacket 3 40; slow DownProgram 3; slow DownFont 3}")
for v in DISPLAY XAUTHORITY WAYLAND_DISPLAY XDG_RUNTIME_DIR QT_QPA_PLATFORM; do
  [ -n "${!v:-}" ] && env_args+=("$v=${!v}")
done
# In the background so that an interrupt reaches the trap at once.
ip netns exec "$NS_TOOL" env "${env_args[@]}" "$LAB/app/velk-tool" &
TOOL_PID=$!
set +e
wait "$TOOL_PID"
rc=$?
set -e
TOOL_PID=""
say "the tool ended (exit code $rc)"
