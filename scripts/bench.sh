#!/usr/bin/env bash
# Builds the release preset, runs every benchmark and prints one table of every figure: what was
# measured, the baseline measured in the same run, their ratio and the target.
#
# Usage: scripts/bench.sh [--short] [--no-build] [--build-dir DIR] [--only NAME]
#   --short      a few iterations of each benchmark: checks that they build and run (CI); the
#                figures are too noisy to judge the targets by
#   --no-build   use the benchmarks already built in the build folder
#   --build-dir  the build folder (default build/release)
#   --only       run that benchmark alone (its name in the list below, e.g. film)
#
# Needs the port 8001 free (the bridge and stop benchmarks serve on it) and a display: without
# DISPLAY the benchmarks run under xvfb-run. The film benchmark starts X servers of its own and
# runs as root (it is left out, with a row saying so, otherwise). Each benchmark's own report is
# kept beside the table in <build dir>/bench-results/.
set -euo pipefail
cd "$(dirname "$0")/.."

short=0
build=1
dir=build/release
only=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --short) short=1 ;;
    --no-build) build=0 ;;
    --build-dir) dir=$2; shift ;;
    --only) only=$2; shift ;;
    *) echo "usage: scripts/bench.sh [--short] [--no-build] [--build-dir DIR] [--only NAME]" >&2; exit 2 ;;
  esac
  shift
done

# The whole build: the memory and first-frames benchmarks run the application as installed.
if [[ $build == 1 ]]; then
  cmake --preset release >/dev/null
  nice -n 10 cmake --build --preset release -j 2
  dir=build/release
fi

# name | program (relative to the build folder; "-": no benchmark yet) | arguments | short ones
# A name starting with "own-display:" runs without the display wrapper (it makes its own).
benchmarks=(
  "start-up|bench/startup/bench_startup|9|2"
  "first frames|bench/frames/bench_frames|3 --stage $dir/frames-stage|1 --stage $dir/frames-stage"
  "memory|bench/memory/bench_memory|3 5|1 2"
  "bridge|bench/bridge/bench_bridge|10000 1000|200 20"
  "integrity|bench/veltara-bench-integrity|1024 3|64 1"
  "stop|bench/veltara-bench-stop|5|2"
  "own-display:film|bench/film/bench_film|10 --stage $dir/frames-stage|--short --stage $dir/frames-stage"
)

results=$dir/bench-results
rm -rf "$results"
mkdir -p "$results"

# The first-frames benchmark starts the application as installed.
rm -rf "$dir/frames-stage"
cmake --install "$dir" --prefix "$dir/frames-stage" >/dev/null

# The browser engine's accessibility client is pointed at the session bus itself: asked for an
# accessibility bus, the engine waits for D-Bus to start one (up to 30 s when it is slow to
# answer) before its first page loads, in the shell and in the baselines alike.
# shellcheck disable=SC2016  # expanded by the inner shell
no_a11y_bus=(sh -c '[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] && export AT_SPI_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS"; exec "$@"' run)
with_display() {
  if [[ -z "${DISPLAY:-}" ]]; then
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "${no_a11y_bus[@]}" "$@"
  else
    "${no_a11y_bus[@]}" "$@"
  fi
}

failed=0
rows=$results/rows.tsv
: >"$rows"
for entry in "${benchmarks[@]}"; do
  IFS='|' read -r name program args short_args <<<"$entry"
  own_display=0
  if [[ $name == own-display:* ]]; then
    name=${name#own-display:}
    own_display=1
  fi
  [[ -n $only && $name != "$only" ]] && continue
  if [[ $own_display == 1 ]]; then
    if [[ $(id -u) -ne 0 ]]; then
      printf '@row\t%s\tnot run: needs root (it starts its own X servers)\t-\t-\t-\tnot run\n' "$name" >>"$rows"
      continue
    fi
  fi
  if [[ $program == - ]]; then
    printf '@row\t%s\tno benchmark yet\t-\t-\t-\t-\n' "$name" >>"$rows"
    continue
  fi
  [[ $short == 1 ]] && args=$short_args
  log=$results/${name// /-}.txt
  echo "== $name: $program $args" >&2
  status=0
  # shellcheck disable=SC2086  # the arguments are words
  if [[ $own_display == 1 ]]; then
    "$dir/$program" $args >"$log" 2>&1 || status=$?
  else
    with_display "$dir/$program" $args >"$log" 2>&1 || status=$?
  fi
  if [[ $status == 0 ]]; then
    grep '^@row' "$log" >>"$rows" || true
  else
    echo "   failed; its report: $log" >&2
    tail -n 5 "$log" >&2 || true
    printf '@row\t%s\tfailed (see its report)\t-\t-\t-\tnot run\n' "$name" >>"$rows"
    failed=1
  fi
done

python3 - "$results" "$short" <<'EOF'
import os, platform, sys, time

results, short = sys.argv[1], sys.argv[2] == "1"
with open(os.path.join(results, "rows.tsv"), encoding="utf-8", errors="replace") as f:
    rows = [(line.rstrip("\n").split("\t")[1:7] + ["-"] * 6)[:6] for line in f]
header = ["figure", "measured", "baseline (same run)", "ratio", "target", "verdict"]
widths = [max(len(r[i]) for r in rows + [header]) for i in range(6)]


def line(cells):
    return "| " + " | ".join(c.ljust(w) for c, w in zip(cells, widths)) + " |"


cpu = "unknown CPU"
try:
    with open("/proc/cpuinfo") as f:
        cpu = next(l.split(":", 1)[1].strip() for l in f if l.startswith("model name"))
except (OSError, StopIteration):
    pass
load = os.getloadavg()
table = [
    f"{time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, {platform.node()}: {os.cpu_count()} cores,"
    f" {cpu}, load average {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}"
    + (" (short run: figures not comparable with the targets)" if short else ""),
    "",
    line(header),
    "|" + "|".join("-" * (w + 2) for w in widths) + "|",
] + [line(r) for r in rows]
text = "\n".join(table) + "\n"
with open(os.path.join(results, "table.md"), "w", encoding="utf-8") as f:
    f.write(text)
print(text, end="")
EOF
echo "(each benchmark's report: $results/)" >&2
exit $failed
