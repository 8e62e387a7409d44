# Shared by the whole-process benchmarks (sourced): the caller sets
# $scratch, a folder of its own for the timing files.

# Runs a command three times; prints the best wall time, the largest peak
# memory and the least CPU time (user + system): "seconds megabytes cpu".
measure() {
  local best="" peak=0 cpu=""
  for _ in 1 2 3; do
    /usr/bin/time -f "%e %M %U %S" -o "$scratch/time" "$@" >/dev/null 2>"$scratch/err" || {
      echo "failed: $*" >&2
      cat "$scratch/err" >&2
      return 1
    }
    read -r wall kb user system <"$scratch/time"
    if [ -z "$best" ] || awk "BEGIN{exit !($wall < $best)}"; then best=$wall; fi
    [ "$kb" -gt "$peak" ] && peak=$kb
    local used
    used=$(awk "BEGIN{print $user + $system}")
    if [ -z "$cpu" ] || awk "BEGIN{exit !($used < $cpu)}"; then cpu=$used; fi
  done
  echo "$best $((peak / 1024)) $cpu"
}
