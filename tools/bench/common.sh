# Shared by the whole-process benchmark scripts: builds the given targets and
# sets $build. By default the default preset's build folder (build/) is
# configured and used; BRENVIK_BENCH_BUILD names another, already configured
# build folder instead. It brings in tools/lib/common.sh (the simulator's
# start, step times, Wine paths).
source "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"

brenvik_bench_build() {
  cd "$(dirname "$0")/../.."
  if [ -n "${BRENVIK_BENCH_BUILD:-}" ]; then
    build=$BRENVIK_BENCH_BUILD
  else
    ./tools/install-deps
    cmake --preset default >/dev/null
    build=build
  fi
  cmake --build "$build" --target "$@" >/dev/null
  if ! command -v python3 >/dev/null; then
    echo "python3 is needed (Debian package python3)" >&2
    exit 1
  fi
}

# Builds tools/bench/window_shown.c (start to window mapped and first drawn,
# under an X server) as DIR/window_shown.
brenvik_bench_window_shown() {
  cc -O2 -o "$1/window_shown" tools/bench/window_shown.c -lxcb -lxcb-damage
}

# Builds tools/bench/bare_watcher.c (the road's floor) as DIR/bare_watcher.
brenvik_bench_bare_watcher() {
  cc -O2 -o "$1/bare_watcher" tools/bench/bare_watcher.c -lcurl
}
