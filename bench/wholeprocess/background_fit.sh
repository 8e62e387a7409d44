#!/usr/bin/env bash
# `kestrel-cli fit-background` of a large HKL map file as whole processes,
# each next to its baseline measured in the same run:
#
#   bench/wholeprocess/background_fit.sh [BUILD_DIR]
#
# Makes a crystal run of 2 x 400 frames and its HKL map "Reciprocal Space
# (3D)", 750 x 750 x 256 (144 M cells, about 5 % of them with data), and
# measures the fit without options, with --fit a0,a1,a2 and with --fit
# a0,a1,a2 --out (the model at every cell written to a map file), against
# H5Dread of the map file's "Data" and "Empty" (bench_read_arrays).
#
# OLD_CLI=path measures an older kestrel-cli in the same run as well and
# compares its results with this build's: the protocols (times of day left
# out) and the written map files' datasets, bit by bit (with /usr/bin/python3
# and h5py; left out where those are missing). KESTREL_BENCH_DATA=folder
# keeps the run and the map there (about 80 MB; delete it afterwards).
# Wall time, CPU time (user + system) and peak resident memory come from
# /usr/bin/time (best of three); on a busy machine compare the CPU seconds.
set -euo pipefail
build=${1:-$(cd "$(dirname "$0")/../.." && pwd)/build}
cli=$build/bin/kestrel-cli
baseline=$build/bin/bench_read_arrays
for program in "$cli" "$baseline"; do
  [ -x "$program" ] || { echo "missing $program (build it first)"; exit 1; }
done
old=${OLD_CLI:-}
[ -z "$old" ] || [ -x "$old" ] || { echo "missing $old"; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
data=${KESTREL_BENCH_DATA:-$scratch}
mkdir -p "$data"
run=$data/crystal-400.nxs
map=$data/hkl-750.h5
[ -f "$run" ] || "$cli" simulate --kind crystal --frames 400 --out "$run" >/dev/null
[ -f "$map" ] || "$cli" transform --type "Reciprocal Space (3D)" --out "$map" "$run" >/dev/null

source "$(dirname "$0")/measure.sh"

report() {  # name, "s MB cpu" of the work, "s MB cpu" of the baseline
  read -r ws wm wc <<<"$2"
  read -r bs bm bc <<<"$3"
  awk -v n="$1" -v ws="$ws" -v wm="$wm" -v wc="$wc" -v bs="$bs" -v bm="$bm" -v bc="$bc" 'BEGIN {
    ratio = bc > 0 ? sprintf("cpu ratio %5.2f", wc / bc) : "cpu ratio -"
    printf "%-40s %6.2f s (cpu %6.2f s) %6d MB   baseline %5.2f s (cpu %5.2f s) %6d MB   %s\n",
      n, ws, wc, wm, bs, bc, bm, ratio }'
}

# The protocol without its times of day.
protocol() {
  "$@" 2>/dev/null | sed -E 's/[0-9]{2}\.[0-9]{2}\.[0-9]{4} +[0-9]{2}:[0-9]{2}:[0-9]{2}/DATE/g'
}

echo "map: $map ($(du -m "$map" | cut -f1) MB); $(nproc) cores"
"$baseline" "$map" /Data /Empty >/dev/null  # page cache warm for everyone
read_map=$(measure "$baseline" "$map" /Data /Empty)
have_h5py=0
/usr/bin/python3 -c 'import h5py, numpy' 2>/dev/null && have_h5py=1
same=0
compared=0
for options in "" "--fit a0,a1,a2" "--fit a0,a1,a2 --out"; do
  name="fit-background${options:+ $options}"
  args=("$map")
  # shellcheck disable=SC2206
  [ -z "$options" ] || args+=(${options})
  if [[ $options == *--out ]]; then
    args+=("$scratch/new.h5")
    work=$(measure sh -c 'rm -f "$1"; shift; exec "$@"' - "$scratch/new.h5" "$cli" fit-background "${args[@]}")
  else
    work=$(measure "$cli" fit-background "${args[@]}")
  fi
  report "$name" "$work" "$read_map"
  [ -n "$old" ] || continue
  old_args=("${args[@]}")
  [[ $options == *--out ]] && old_args[${#old_args[@]}-1]=$scratch/old.h5
  before=$(measure sh -c 'rm -f "$1"; shift; exec "$@"' - "$scratch/old.h5" "$old" fit-background "${old_args[@]}")
  report "  the same, OLD_CLI" "$before" "$read_map"
  compared=$((compared + 1))
  # The protocols name the output file: both the same name.
  if [[ $options == *--out ]]; then
    mv "$scratch/old.h5" "$scratch/cmp-old.h5"
    protocol "$old" fit-background "${old_args[@]}" | sed "s|$scratch/old.h5|OUT|g" >"$scratch/old.txt"
    protocol "$cli" fit-background "${args[@]}" | sed "s|$scratch/new.h5|OUT|g" >"$scratch/new.txt"
  else
    protocol "$old" fit-background "${args[@]}" >"$scratch/old.txt"
    protocol "$cli" fit-background "${args[@]}" >"$scratch/new.txt"
  fi
  if cmp -s "$scratch/old.txt" "$scratch/new.txt"; then
    echo "  protocol and fitted values: the same as OLD_CLI's"
    same=$((same + 1))
  else
    echo "  protocol and fitted values DIFFER from OLD_CLI's:"
    diff "$scratch/old.txt" "$scratch/new.txt" | head -20
  fi
  if [[ $options == *--out ]]; then
    if [ "$have_h5py" = 1 ]; then
      /usr/bin/python3 - "$scratch/cmp-old.h5" "$scratch/new.h5" <<'EOF'
import sys, h5py, numpy as np
a, b = h5py.File(sys.argv[1], "r"), h5py.File(sys.argv[2], "r")
for name in ("Data", "Sigma", "Empty", "Axes0", "Axes1", "Axes2"):
    x, y = a[name], b[name]
    same = x.shape == y.shape and x.dtype == y.dtype
    step = 16 if x.ndim == 3 else x.shape[0]
    for k in range(0, x.shape[0], step):
        if not same:
            break
        u, v = x[k:k + step], y[k:k + step]
        same = np.array_equal(u.view(np.uint8), v.view(np.uint8))
    print("  written %-6s %s" % (name, "bit for bit the same as OLD_CLI's" if same else "DIFFERS from OLD_CLI's"))
EOF
    else
      echo "  written map: not compared (/usr/bin/python3 lacks h5py or numpy)"
    fi
  fi
done
[ -z "$old" ] || echo "results the same as OLD_CLI's: $same of $compared"
