# Shell helpers shared by the scripts under tools/: step times, values of a
# build's CMake cache, the gateway simulator, Wine paths and processes.
#   source "$(dirname "$0")/../lib/common.sh"     (from a script in tools/<folder>/)
# Defines functions and BRENVIK_ROOT (the source tree) and nothing else; it
# changes neither the shell's options nor its folder.

BRENVIK_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# ---------------------------------------------------------------- step times
brenvik_step_times=()
# Runs the command as step NAME and notes its time. When it fails, prints
# the times so far and exits with its status.
brenvik_step() { # brenvik_step NAME command...
  local name=$1 t0 rc errexit=$-
  shift
  t0=$(date +%s.%N)
  echo ">>> $name"
  set +e
  "$@"
  rc=$?
  [[ $errexit == *e* ]] && set -e
  brenvik_step_times+=("$(printf '%-16s %7.1f s' "$name" "$(echo "$(date +%s.%N) - $t0" | bc)")")
  if [ $rc -ne 0 ]; then
    echo "!!! $name failed (status $rc)" >&2
    brenvik_step_summary
    exit $rc
  fi
}
brenvik_step_summary() {
  echo "--- step times"
  printf '    %s\n' "${brenvik_step_times[@]}"
}

# ---------------------------------------------------------------- a build
# One value of a build folder's CMakeCache.txt ("" when it has none).
brenvik_cache_value() { # brenvik_cache_value BUILD-DIR NAME
  sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt" 2>/dev/null
}

# ---------------------------------------------------------------- the gateway simulator
# The ci preset's build of it: a Linux program, also for the Windows runs.
BRENVIK_GATEWAY_SIM=$BRENVIK_ROOT/build-ci/tools/gateway-sim/brenvik-gateway-sim

# Configures the ci preset when needed and brings its simulator up to date.
brenvik_build_gateway_sim() {
  (cd "$BRENVIK_ROOT" && cmake --preset ci >/dev/null &&
    cmake --build --preset ci --target brenvik-gateway-sim -j "${BRENVIK_JOBS:-8}")
}

# Builds the ci preset's simulator when SIMULATOR is that one and missing;
# another path must be there already.
brenvik_need_gateway_sim() { # brenvik_need_gateway_sim SIMULATOR
  [ -x "$1" ] && return 0
  if [ "$1" != "$BRENVIK_GATEWAY_SIM" ]; then
    echo "no gateway simulator at $1" >&2
    return 2
  fi
  echo ">>> building the gateway simulator (ci preset)" >&2
  brenvik_build_gateway_sim >&2
}

# Starts the simulator in the background on a free loopback port (it writes
# the port it took into PORT-FILE) with its output in LOG, and waits up to
# 10 s for the port. Sets brenvik_sim_pid and brenvik_sim_port; status 1
# (it is ended, and the log's end is on stderr) when it did not start.
brenvik_start_gateway_sim() { # brenvik_start_gateway_sim SIMULATOR PORT-FILE LOG [OPTIONS...]
  local sim=$1 port_file=$2 log=$3 i
  shift 3
  rm -f "$port_file"
  "$sim" --port-file "$port_file" "$@" >"$log" 2>&1 &
  brenvik_sim_pid=$!
  brenvik_sim_port=""
  for ((i = 0; i < 200; i++)); do
    [ -s "$port_file" ] && break
    kill -0 "$brenvik_sim_pid" 2>/dev/null || break
    sleep 0.05
  done
  [ -s "$port_file" ] && brenvik_sim_port=$(tr -d '[:space:]' <"$port_file")
  if [ -z "$brenvik_sim_port" ]; then
    kill "$brenvik_sim_pid" 2>/dev/null || true
    echo "the gateway simulator did not start; its log ($log):" >&2
    tail -20 "$log" >&2 || true
    return 1
  fi
}

# ---------------------------------------------------------------- Wine
# A Unix path as a Windows program under Wine sees it: /a/b -> Z:\a\b.
brenvik_win_path() { # brenvik_win_path PATH
  local p
  p=$(realpath -m "$1")
  echo "Z:${p//\//\\}"
}

# The --dll-dir arguments of tools/windows/wine-run for a Windows build's
# programs (its dependency prefix and the MinGW runtime), into the array
# brenvik_dll_args.
brenvik_wine_dll_args() { # brenvik_wine_dll_args WINDOWS-BUILD-DIR
  local cxx=x86_64-w64-mingw32-g++-posix # as cmake/mingw-w64.cmake
  brenvik_dll_args=(--dll-dir "$(brenvik_cache_value "$1" BRENVIK_WINDOWS_PREFIX)/bin"
    --dll-dir "$(dirname "$("$cxx" -print-file-name=libstdc++-6.dll)")"
    --dll-dir "$(dirname "$(realpath "$("$cxx" -print-file-name=libwinpthread-1.dll)")")")
}

# The Unix processes of a Windows program (Wine names each one after its
# program) in the Wine prefix $WINEPREFIX; other prefixes' are not listed.
brenvik_wine_pids() { # brenvik_wine_pids PROGRAM.exe
  local pid
  for pid in $(pgrep -x "$1" || true); do
    if { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX"; then echo "$pid"; fi
  done
}
