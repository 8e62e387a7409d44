#!/usr/bin/env bash
# The alignment fit of a powder run against a fit of the same points by
# scipy.optimize.least_squares, measured in the same run.
#
#   bench/fit/fit_vs_scipy.sh [BUILD_DIR] [FRAMES]
#
# Makes (once) a powder run of 2 detectors x FRAMES frames (default 400; the
# house stays at each of 10 positions, so the fit combines the frames) in
# /tmp and measures `kestrel-cli fit-alignment` with the defaults and with
# --free-geometry as whole processes (best of three: CPU = user + system,
# peak resident memory). The points each fit iterated on are written once
# more with --points and fitted from the same start by
# bench/fit/scipy_alignment.py (MINPACK's Levenberg-Marquardt, derivatives
# by forward differences); its CPU counts only the fit, not the reading.
# Without /usr/bin/python3, numpy or scipy the baseline is skipped.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
frames=${2:-400}
cli=$build/bin/kestrel-cli
[ -x "$cli" ] || { echo "missing $cli (build it first)"; exit 1; }
python=/usr/bin/python3
data=/tmp/kestrel-bench-${USER:-$(id -un)}
mkdir -p "$data"
run=$data/powder-$frames.nxs
[ -f "$run" ] || "$cli" simulate --kind powder --frames "$frames" --detectors 2 --out "$run" >/dev/null
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
lines=3.1355,1.9201,1.6375,1.3578

# Best of three: "cpu megabytes".
measure() {
  local peak=0 cpu=""
  for _ in 1 2 3; do
    /usr/bin/time -f "%M %U %S" -o "$scratch/time" "$@" >/dev/null 2>"$scratch/err" || {
      # An untrusted fit still gives its figures; anything else is a failure.
      grep -q "cannot be trusted" "$scratch/err" || { cat "$scratch/err" >&2; return 1; }
    }
    read -r kb user system <"$scratch/time"
    [ "$kb" -gt "$peak" ] && peak=$kb
    local used
    used=$(awk "BEGIN{print $user + $system}")
    if [ -z "$cpu" ] || awk "BEGIN{exit !($used < $cpu)}"; then cpu=$used; fi
  done
  echo "$cpu $((peak / 1024))"
}

scipy_ok=1
if [ ! -x "$python" ] || ! "$python" -c "import numpy, scipy" 2>/dev/null; then
  scipy_ok=0
  echo "baseline skipped: $python with numpy and scipy is not there"
fi

echo "run: $run (2 x $frames frames); $(nproc) cores"
for mode in defaults --free-geometry; do
  extra=()
  [ "$mode" = defaults ] || extra=("$mode")
  read -r cpu mb < <(measure "$cli" fit-alignment "$run" --peaks "$lines" "${extra[@]}" --out "$scratch/q4.xml")
  line=$(printf "fit-alignment %-16s cpu %6.2f s  %5d MB" "$mode" "$cpu" "$mb")
  if [ "$scipy_ok" = 1 ]; then
    "$cli" fit-alignment "$run" --peaks "$lines" "${extra[@]}" --points "$scratch/points.npy" \
      --out "$scratch/q4.xml" >/dev/null 2>&1 || true
    if [ -f "$scratch/points.npy" ]; then
      baseline=$("$python" "$here/scipy_alignment.py" "$scratch/points.npy" || true)
      points=$(sed -n 's/.*"points": \([0-9]*\),.*/\1/p' "$scratch/points.npy.json")
      line="$line   $points points; $baseline"
      rm -f "$scratch/points.npy" "$scratch/points.npy.json"
    else
      line="$line   (no points written)"
    fi
  fi
  echo "$line"
done
