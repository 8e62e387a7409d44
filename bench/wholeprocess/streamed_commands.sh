#!/usr/bin/env bash
# The whole-run commands that stream the frames, as whole processes, each
# next to its baseline measured in the same run:
#
#   bench/wholeprocess/streamed_commands.sh [BUILD_DIR] [FRAMES]
#
#   1. `kestrel-cli copy FILE Root/entry_1/Q4/ADET1/data` of a crystal run
#      of 2 detectors x FRAMES frames (default 2000: 1 GB of counts) against
#      h5py reading that detector's array (/usr/bin/python3);
#   2. `kestrel-cli copy --detectors all` of the same run against h5py
#      reading both arrays;
#   3. `kestrel-cli save --append` of a 1000-frame run to a 20-frame one
#      against copying the file and the entry with h5copy (H5Ocopy);
#   4. `kestrel-cli efficiency` of a powder run of 2 x 400 frames against
#      h5py reading both arrays.
# Wall time, CPU time (user + system) and peak resident memory come from
# /usr/bin/time; on a busy machine compare the CPU seconds. A baseline whose
# tool is missing (h5py, h5copy) is left out. KESTREL_CLI=path measures
# another kestrel-cli (an older build) against the same files;
# KESTREL_BENCH_DATA=folder keeps the simulated runs there (delete it
# afterwards: about 160 MB).
set -euo pipefail
build=${1:-$(cd "$(dirname "$0")/../.." && pwd)/build}
frames=${2:-2000}
cli=${KESTREL_CLI:-$build/bin/kestrel-cli}
[ -x "$cli" ] || { echo "missing $cli (build it first)"; exit 1; }
python=/usr/bin/python3
have_h5py=0
[ -x "$python" ] && "$python" -c "import h5py" 2>/dev/null && have_h5py=1
h5copy=$(command -v h5copy || true)
data=${KESTREL_BENCH_DATA:-/tmp/kestrel-bench-${USER:-$(id -un)}}
mkdir -p "$data"
big=$data/crystal-$frames.nxs
powder=$data/powder-400.nxs
base=$data/crystal-20.nxs
append=$data/crystal-1000-seed2.nxs
[ -f "$big" ] || "$cli" simulate --kind crystal --frames "$frames" --out "$big" >/dev/null
[ -f "$powder" ] || "$cli" simulate --kind powder --frames 400 --detectors 2 --out "$powder" >/dev/null
[ -f "$base" ] || "$cli" simulate --kind crystal --frames 20 --out "$base" >/dev/null
[ -f "$append" ] || "$cli" simulate --kind crystal --frames 1000 --seed 2 --out "$append" >/dev/null
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# measure: best of three runs, "seconds megabytes cpu".
source "$(dirname "$0")/measure.sh"

report() {  # name, "s MB cpu" of the work, "s MB cpu" of the baseline or "", baseline name
  read -r ws wm wc <<<"$2"
  if [ -z "$3" ]; then
    printf "%-30s %8.2f s (%6.2f s) %6d MB   %-34s %s\n" "$1" "$ws" "$wc" "$wm" "($4: not available)" "-"
    return
  fi
  read -r bs bm bc <<<"$3"
  awk -v n="$1" -v ws="$ws" -v wm="$wm" -v wc="$wc" -v bs="$bs" -v bm="$bm" -v bc="$bc" -v b="$4" 'BEGIN {
    printf "%-30s %8.2f s (%6.2f s) %6d MB   %-10s %5.2f s (%5.2f s) %5d MB   wall x%.2f cpu x%.2f\n",
      n, ws, wc, wm, b, bs, bc, bm, (bs > 0 ? ws / bs : 0), (bc > 0 ? wc / bc : 0) }'
}

read_arrays() {  # file, dataset paths...: h5py reads them whole
  [ "$have_h5py" = 1 ] || return 0
  local file=$1
  shift
  measure "$python" -c 'import sys, h5py
f = h5py.File(sys.argv[1], "r")
for p in sys.argv[2:]:
    f[p][...]' "$file" "$@"
}

echo "files: $big ($(du -m "$big" | cut -f1) MB), $powder, $append; $(nproc) cores"
printf "%-30s %22s %8s   %-34s %s\n" "command" "wall (cpu)" "peak" "baseline: wall (cpu), peak" "ratio"
# Page cache warm for everyone.
cat "$big" "$powder" "$base" "$append" >/dev/null

one=$(read_arrays "$big" /entry_1/Q4/ADET1/data)
both=$(read_arrays "$big" /entry_1/Q4/ADET1/data /entry_1/Q4/ADET2/data)
copy1=$(measure sh -c 'rm -f "$1"; exec "$2" copy "$3" Root/entry_1/Q4/ADET1/data --out "$1"' - "$scratch/one.h5" "$cli" "$big")
report "copy ADET1 ($frames frames)" "$copy1" "$one" "h5py read"
rm -f "$scratch/one.h5"
copyall=$(measure sh -c 'rm -f "$1"; exec "$2" copy "$3" --detectors all --out "$1"' - "$scratch/all.h5" "$cli" "$big")
report "copy --detectors all (2 x $frames)" "$copyall" "$both" "h5py read"
rm -f "$scratch/all.h5"

appended=$(measure sh -c 'rm -f "$1"; exec "$2" save "$3" --as "$1" --append "$4"' - "$scratch/saved.nxs" "$cli" "$base" "$append")
objcopy=""
if [ -n "$h5copy" ]; then
  objcopy=$(measure sh -c 'cp "$1" "$2" && exec "$3" -i "$4" -o "$2" -s /entry_1 -d /entry_2' - "$base" "$scratch/h5copy.nxs" "$h5copy" "$append")
fi
report "save --append (1000 frames)" "$appended" "$objcopy" "cp+H5Ocopy"

eff_read=$(read_arrays "$powder" /entry_1/Q4/ADET1/data /entry_1/Q4/ADET2/data)
eff=$(measure "$cli" efficiency "$powder" --out "$scratch/eff.xml")
report "efficiency (2 x 400 frames)" "$eff" "$eff_read" "h5py read"
