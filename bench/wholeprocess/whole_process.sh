#!/usr/bin/env bash
# What a user waits for on a large measurement, as whole processes, each next
# to its baseline measured in the same run: merely reading the detector
# arrays with the HDF5 library's H5Dread (bench_read_arrays).
#
#   bench/wholeprocess/whole_process.sh [BUILD_DIR] [FRAMES]
#
# Makes (once) a crystal run of 2 detectors x FRAMES frames (default 2000)
# of 256 x 256 counts in /tmp and measures
#   1. open -> first picture: `kestrel --screenshot` (the main scene: the
#      tree, the detector's counts as a table and as a colour map) against
#      H5Dread of one frame of each detector;
#   2. `kestrel-cli powder` against H5Dread of both whole arrays;
#   3. the HKL map "Reciprocal Space (3D)", 750 x 750 x 256, of a run of
#      2 x 400 frames written to a map file (its cells in tiles made on
#      first write), against H5Dread of its arrays and against the mere
#      read of them with h5py (/usr/bin/python3 with numpy and h5py; left
#      out where those are missing); the same with --threads 1;
#      then `fit-background --fit a0,a1,a2` of that map file (also with
#      --out: the model at every cell written, bench/wholeprocess/
#      background_fit.sh compares it with an older build's) and the
#      Fullprof export's reading of its counts (refused: a curve is needed),
#      against H5Dread of its "Data" and "Empty";
#   4. the HKL map 400 x 400 x 128 of the 2 x FRAMES run (its frames read
#      from the file in blocks, memory bounded), against H5Dread of both
#      whole arrays;
#   5. `kestrel-cli copy --detectors all` of the 2 x 400 run into a map
#      file (every cell filled: no chunk is left out), against H5Dread of
#      its arrays;
#   6. open -> first picture of a run of 2 x 100 frames (read frame by
#      frame as the big one), against H5Dread of one frame of each;
#   7. region deletion in the window: the hkl scene's transformation of the
#      2 x FRAMES run with "Use Delete List" and a sphere on each peak
#      `regions search` finds (KESTREL_SCREENSHOT_REGIONS), against the same
#      scene without regions (the deleted pixels' "factor" must cost no
#      extra GB).
# For both pictures the seconds from the process's start to the drawn
# picture are printed as well (the program's own KESTREL_TIMING marks: the
# process's wall time adds writing the PNG and the exit).
# Wall time, CPU time (user + system) and peak resident memory come from
# /usr/bin/time; on a busy machine compare the CPU seconds. BASELINE=path
# names another bench_read_arrays (to measure an older build with it).
set -euo pipefail
build=${1:-$(cd "$(dirname "$0")/../.." && pwd)/build}
frames=${2:-2000}
bin=$build/bin
cli=$bin/kestrel-cli
baseline=${BASELINE:-$bin/bench_read_arrays}
for program in "$cli" "$baseline"; do
  [ -x "$program" ] || { echo "missing $program (build it first)"; exit 1; }
done
data=/tmp/kestrel-bench-${USER:-$(id -un)}
mkdir -p "$data"
big=$data/crystal-$frames.nxs
small=$data/crystal-400.nxs
tiny=$data/crystal-100.nxs
[ -f "$big" ] || "$cli" simulate --kind crystal --frames "$frames" --out "$big" >/dev/null
[ -f "$small" ] || "$cli" simulate --kind crystal --frames 400 --out "$small" >/dev/null
[ -f "$tiny" ] || "$cli" simulate --kind crystal --frames 100 --out "$tiny" >/dev/null
arrays=(/entry_1/Q4/ADET1/data /entry_1/Q4/ADET2/data)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# measure: best of three runs, "seconds megabytes cpu".
source "$(dirname "$0")/measure.sh"

# The best of three: seconds from the process's start to the drawn picture
# of the main scene, and the marks of that run.
drawn() {
  local best="" marks=""
  for _ in 1 2 3; do
    env QT_QPA_PLATFORM=offscreen KESTREL_TIMING=1 "$bin/kestrel" --screenshot "$scratch/timed.png" "$1" \
      >/dev/null 2>"$scratch/timing" || { cat "$scratch/timing" >&2; return 1; }
    local t
    t=$(sed -n 's/.*picture drawn \([0-9.]*\);.*/\1/p' "$scratch/timing")
    [ -n "$t" ] || continue
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then
      best=$t
      marks=$(sed -n 's/^kestrel timing (s since the process started): //p' "$scratch/timing")
    fi
  done
  printf '%-34s %6s s   (%s)\n' "$2" "${best:--}" "$marks"
}

report() {  # name, "s MB cpu" of the work, "s MB cpu" of the baseline
  read -r ws wm wc <<<"$2"
  read -r bs bm bc <<<"$3"
  awk -v n="$1" -v ws="$ws" -v wm="$wm" -v wc="$wc" -v bs="$bs" -v bm="$bm" -v bc="$bc" 'BEGIN {
    ratio = bc > 0 ? sprintf("cpu ratio %5.2f", wc / bc) : "cpu ratio -"
    printf "%-34s %6.2f s (cpu %6.2f s) %6d MB   baseline %5.2f s (cpu %5.2f s) %6d MB   %s\n",
      n, ws, wc, wm, bs, bc, bm, ratio }'
}

echo "files: $big ($(du -m "$big" | cut -f1) MB), $small; $(nproc) cores"

# Page cache warm for everyone: one untimed read first.
"$baseline" "$big" "${arrays[@]}" >/dev/null
"$baseline" "$small" "${arrays[@]}" >/dev/null
"$baseline" "$tiny" "${arrays[@]}" >/dev/null

one=$(measure "$baseline" "$big" "${arrays[@]}" --frame 0)
if [ -x "$bin/kestrel" ]; then
  picture=$(measure env QT_QPA_PLATFORM=offscreen "$bin/kestrel" --screenshot "$scratch/first.png" "$big")
  report "open -> first picture" "$picture" "$one"
  drawn "$big" "  first picture drawn after"
fi

both=$(measure "$baseline" "$big" "${arrays[@]}")
powder=$(measure "$cli" powder "$big")
report "powder ($frames frames x 2)" "$powder" "$both"

input=$(measure "$baseline" "$small" "${arrays[@]}")
hkl=$(measure sh -c 'rm -f "$1"; exec "$2" transform --type "Reciprocal Space (3D)" --out "$1" "$3"' - "$scratch/hkl.h5" "$cli" "$small")
report "HKL 750x750x256 to file (400 x 2)" "$hkl" "$input"
echo "HKL map file: $(du -m "$scratch/hkl.h5" | cut -f1) MB"
if /usr/bin/python3 -c 'import h5py, numpy' 2>/dev/null; then
  h5py_read=$(measure /usr/bin/python3 -c 'import sys, h5py
with h5py.File(sys.argv[1], "r") as f:
    for name in sys.argv[2:]:
        f[name][...]' "$small" "${arrays[@]}")
  report "HKL 750x750x256 vs h5py read" "$hkl" "$h5py_read"
else
  echo "HKL 750x750x256 vs h5py read: skipped (/usr/bin/python3 lacks h5py or numpy)"
fi
# The map file read back by the commands that walk every cell (the map stays
# tiled): the background fit and the Fullprof export's counts (refused for a
# map of three axes, after reading them), against H5Dread of "Data" and "Empty".
map_read=$(measure "$baseline" "$scratch/hkl.h5" /Data /Empty)
fitbg=$(measure "$cli" fit-background "$scratch/hkl.h5" --fit a0,a1,a2)
report "fit-background of the HKL map" "$fitbg" "$map_read"
fitbg_out=$(measure sh -c 'rm -f "$1"; exec "$2" fit-background "$3" --fit a0,a1,a2 --out "$1"' - "$scratch/model.h5" "$cli" "$scratch/hkl.h5")
report "fit-background --out (every cell)" "$fitbg_out" "$map_read"
fullprof=$(measure sh -c '"$1" export "$2" --format fullprof --out "$3"; [ $? -eq 1 ]' - "$cli" "$scratch/hkl.h5" "$scratch/hkl.XY")
report "export fullprof of it (refused)" "$fullprof" "$map_read"
hkl_one=$(measure sh -c 'rm -f "$1"; exec "$2" transform --threads 1 --type "Reciprocal Space (3D)" --out "$1" "$3"' - "$scratch/hkl1.h5" "$cli" "$small")
report "HKL 750x750x256, --threads 1" "$hkl_one" "$input"

big_hkl=$(measure sh -c 'rm -f "$1"; exec "$2" transform --type "Reciprocal Space (3D)" --size 400,400,128 --out "$1" "$3"' - "$scratch/big.h5" "$cli" "$big")
report "HKL 400x400x128 ($frames x 2)" "$big_hkl" "$both"

copy=$(measure sh -c 'rm -f "$1"; exec "$2" copy --detectors all --out "$1" "$3"' - "$scratch/copy.h5" "$cli" "$small")
report "copy to file (400 x 2)" "$copy" "$input"
echo "copy map file: $(du -m "$scratch/copy.h5" | cut -f1) MB"

if [ -x "$bin/kestrel" ]; then
  one_tiny=$(measure "$baseline" "$tiny" "${arrays[@]}" --frame 0)
  picture_tiny=$(measure env QT_QPA_PLATFORM=offscreen "$bin/kestrel" --screenshot "$scratch/tiny.png" "$tiny")
  report "open -> first picture (100 x 2)" "$picture_tiny" "$one_tiny"
  drawn "$tiny" "  first picture drawn after"
fi

# The alignment fit of a powder run whose house stays at each of 10
# positions for 40 frames (frames at the same angles are fitted combined).
powder_run=$data/powder-400.nxs
[ -f "$powder_run" ] || "$cli" simulate --kind powder --frames 400 --detectors 2 --out "$powder_run" >/dev/null
"$baseline" "$powder_run" "${arrays[@]}" >/dev/null
powder_input=$(measure "$baseline" "$powder_run" "${arrays[@]}")
lines=3.1355,1.9201,1.6375,1.3578
fit=$(measure "$cli" fit-alignment "$powder_run" --peaks "$lines" --out "$scratch/q4fit.xml")
report "fit-alignment (400 x 2)" "$fit" "$powder_input"
fit_free=$(measure "$cli" fit-alignment "$powder_run" --peaks "$lines" --free-geometry --out "$scratch/q4fit.xml")
report "fit-alignment --free-geometry" "$fit_free" "$powder_input"

# Region deletion in the window ("Use Delete List": the deleted pixels are
# kept in the detectors' "factor" datasets), against the window's map
# without regions.
if [ -x "$bin/kestrel" ]; then
  "$cli" transform --type "Reciprocal Space (3D)" --size 300,300,100 --out "$scratch/peaks-map.h5" "$big" >/dev/null
  "$cli" regions search "$scratch/peaks-map.h5" --mode 11 --out "$scratch/peaks.xml" >/dev/null
  window_plain=$(measure env QT_QPA_PLATFORM=offscreen "$bin/kestrel" --screenshot "$scratch/hkl.png" --scene hkl "$big")
  window_regions=$(measure env QT_QPA_PLATFORM=offscreen KESTREL_SCREENSHOT_REGIONS="$scratch/peaks.xml" \
    "$bin/kestrel" --screenshot "$scratch/hkl.png" --scene hkl "$big")
  report "window HKL, peak spheres deleted" "$window_regions" "$window_plain"
fi
