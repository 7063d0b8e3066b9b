#!/usr/bin/env bash
# Builds the two UI harness programs and measures them under one private Xvfb display:
#   start-up (median of several launches): process start to the first card drawn by the app with
#   20 entries, against process start to the first frame of the minimal window;
#   resident memory at 5 s and CPU time from 5 s to 35 s of idling: minimal, 20 entries with logos,
#   20 entries with letter badges (logo services unreachable), 10,000 entries;
#   scrolling the 10,000-entry list (frames, frames per second, largest gap between frames).
# Prints a table. Figures depend on the machine and on Mesa's software renderer under Xvfb.
#   bench/ui/run.sh [BUILD_DIR]            (default: build; configured with the benchmarks on)
# Environment: LAUNCHES (default 5), IDLE_TO (default 35), SCROLL_SECONDS (default 4), REDRAWS
# (default 200: frames redrawn back to back after the idle phase, for the CPU cost of one redraw).
# Everything runs in a private D-Bus session, as on a desktop (without one, the first Qt program
# to start would launch a session bus of its own, inside the measured start-up).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$root/build}
launches=${LAUNCHES:-5}
idle_to=${IDLE_TO:-35}
scroll_seconds=${SCROLL_SECONDS:-4}
redraws=${REDRAWS:-200}

if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S "$root" -B "$build" -DKESTRIM_BUILD_BENCHMARKS=ON -DKESTRIM_BUILD_SCREENSHOT_TOOL=ON -Wno-dev >/dev/null
fi
cmake --build "$build" --target bench_ui_minimal bench_ui_app --parallel "$(nproc)" >/dev/null
bin=$build/bench/ui

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 0700 "$scratch/runtime"
export XDG_CONFIG_HOME=$scratch/config XDG_RUNTIME_DIR=$scratch/runtime
unset QT_QPA_PLATFORM
results=$scratch/results
mkdir "$results"

# Every program runs alone, one after the other, on the same display.
cat >"$scratch/measure.sh" <<INNER
set -eu
for i in \$(seq $launches); do
  "$bin/bench_ui_minimal" --first-frame-only >"$results/start-minimal-\$i" 2>>"$results/stderr"
  "$bin/bench_ui_app" --entries 20 --first-frame-only >"$results/start-app-\$i" 2>>"$results/stderr"
done
"$bin/bench_ui_minimal" --idle-to $idle_to --frame-cost $redraws >"$results/idle-minimal" 2>>"$results/stderr"
"$bin/bench_ui_app" --entries 20 --idle-to $idle_to --frame-cost $redraws \
  >"$results/idle-app-20" 2>>"$results/stderr"
"$bin/bench_ui_app" --entries 20 --offline-logos --idle-to $idle_to --frame-cost $redraws \
  >"$results/idle-app-20-letters" 2>>"$results/stderr"
# The same with QML compiled at run time instead of ahead of time (see the report printed below).
QML_DISABLE_DISK_CACHE=1 "$bin/bench_ui_app" --entries 20 --idle-to $idle_to \
  >"$results/idle-app-20-interpreted" 2>>"$results/stderr"
"$bin/bench_ui_app" --entries 10000 --idle-to $idle_to --scroll-seconds $scroll_seconds \
  >"$results/idle-app-10000" 2>>"$results/stderr"
INNER
echo "measuring (about $((launches * 2 + 5 * idle_to + 2 * scroll_seconds + 30)) s)..." >&2
xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- bash "$scratch/measure.sh"

python3 - "$results" <<'PY'
import glob, os, statistics, sys
results = sys.argv[1]

def read(path):
    values = {}
    for line in open(path):
        key, _, value = line.strip().partition("=")
        if _:
            values[key] = float(value)
    return values

def median(kind, key):
    runs = [read(p) for p in sorted(glob.glob(os.path.join(results, f"start-{kind}-*")))]
    figures = [r[key] for r in runs if key in r]
    return statistics.median(figures) if figures else float("nan")

start = {kind: {key: median(kind, key) for key in
                ("first_frame_ms", "content_frame_ms", "main_to_first_frame_ms",
                 "process_to_first_frame_ms", "process_to_content_frame_ms")}
         for kind in ("minimal", "app")}
idle = {name: read(os.path.join(results, f"idle-{name}"))
        for name in ("minimal", "app-20", "app-20-letters", "app-20-interpreted", "app-10000")}

def cell(values, key, fmt="{:.1f}"):
    return fmt.format(values[key]) if key in values else "-"

launches = len(glob.glob(os.path.join(results, "start-minimal-*")))
# The headline: from the moment the process exists to the first frame that shows what the user
# came for (the minimal window's content, the app's cards), as the user sees it.
headline = {"minimal": start["minimal"]["process_to_first_frame_ms"],
            "app": start["app"]["process_to_content_frame_ms"]}
print(f"Start-up, median of {launches} launches (ms)")
print(f"{'window':<22}{'process->content':>18}{'process->first':>16}{'exec->first':>13}"
      f"{'exec->content':>15}{'main->first':>13}")
for kind, label in (("minimal", "minimal window"), ("app", "app, 20 entries")):
    s = start[kind]
    print(f"{label:<22}{headline[kind]:>18.0f}{s['process_to_first_frame_ms']:>16.0f}"
          f"{s['first_frame_ms']:>13.1f}{s['content_frame_ms']:>15.1f}{s['main_to_first_frame_ms']:>13.1f}")
print(f"app / minimal, process start to the first card drawn: "
      f"{headline['app'] / headline['minimal']:.2f}x (target: at most 1.2x)")
print("(content: the minimal window's first frame; the app's first frame with its cards. Process")
print(" start is the kernel's start time of the process, in 10 ms steps.)")
print()
print("Memory and idle CPU")
print(f"{'window':<22}{'RSS at 5 s (MB)':>17}{'idle CPU (% core)':>19}{'frames while idle':>19}{'idle window (s)':>17}")
for name, label in (("minimal", "minimal window"), ("app-20", "app, 20 entries"),
                    ("app-20-letters", "app, 20, letters"),
                    ("app-20-interpreted", "app, 20, no AOT (*)"),
                    ("app-10000", "app, 10,000 entries")):
    v = idle[name]
    rss = f"{v['rss_kb'] / 1024:.1f}" if "rss_kb" in v else "-"
    print(f"{label:<22}{rss:>17}{cell(v, 'idle_cpu_pct', '{:.2f}'):>19}"
          f"{cell(v, 'idle_frames', '{:.0f}'):>19}{cell(v, 'idle_seconds', '{:.0f}'):>17}")
print("target: idle CPU with 20 entries at most twice the minimal window's, with logos and with letter badges")
minimal_cpu = idle["minimal"].get("idle_cpu_pct")
minimal_frame = idle["minimal"].get("frame_cpu_ms")
for name, label in (("app-20", "logos"), ("app-20-letters", "letter badges")):
    figures = []
    if minimal_cpu and "idle_cpu_pct" in idle[name]:
        figures.append(f"idle CPU {idle[name]['idle_cpu_pct'] / minimal_cpu:.2f}x")
    if minimal_frame and "frame_cpu_ms" in idle[name]:
        figures.append(f"CPU per redraw {idle[name]['frame_cpu_ms']:.2f} ms, "
                       f"{idle[name]['frame_cpu_ms'] / minimal_frame:.2f}x")
    if figures:
        print(f"  20 entries, {label}: " + ", ".join(figures) + " the minimal window's")
if minimal_frame:
    print(f"  minimal window: CPU per redraw {minimal_frame:.2f} ms")
print("(*) QML_DISABLE_DISK_CACHE=1: bindings run in the interpreter. A frame count near the idle")
print("    window's seconds shows the once-a-second redraw; 0 frames means no card was redrawn.")
print()
v = idle["app-10000"]
print("Scrolling the 10,000-entry list")
print(f"{'phase':<34}{'frames':>8}{'fps':>8}{'max gap (ms)':>14}{'CPU (% core)':>14}")
for phase, label in (("scroll", "fling speed, 3000 px/s"), ("sweep", "sweep to the end of the list")):
    print(f"{label:<34}{cell(v, phase + '_frames', '{:.0f}'):>8}{cell(v, phase + '_fps'):>8}"
          f"{cell(v, phase + '_max_gap_ms'):>14}{cell(v, phase + '_cpu_pct'):>14}")
PY
if [[ -s "$results/stderr" ]]; then
  echo >&2
  echo "stderr of the runs (first lines):" >&2
  sort "$results/stderr" | uniq -c | sort -rn | head -5 >&2
fi
