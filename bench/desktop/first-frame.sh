#!/usr/bin/env bash
# First frame and peak memory of our dialog against a bare GTK message
# dialog, both started N times, alternating, under one private Xvfb.
#   bench/desktop/first-frame.sh BUILD_DIR [N]
# Prints the medians side by side and the ratios.
set -euo pipefail
build=${1:?build folder}
n=${2:-21}
root=$(cd "$(dirname "$0")/../.." && pwd)
bare="$build/bench/desktop/xp_bench_bare_gtk_message"
ours="$build/bench/desktop/xp_bench_dialog_first_frame"
module="$root/resources/QLNAnnounceRes.xml"

num=$((200 + $$ % 200))
while [ -e /tmp/.X11-unix/X$num ] || [ -e /tmp/.X$num-lock ]; do num=$((num + 1)); done
Xvfb :$num -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -e /tmp/.X11-unix/X$num ] && break; sleep 0.05; done
export DISPLAY=:$num NO_AT_BRIDGE=1
unset XP_UI XP_UI_SCRIPT XP_UI_TRANSCRIPT

run() { XP_BENCH_T0=$(date +%s%N) "$@"; }
# One warm-up each: the first start pays for the page cache.
run "$bare" >/dev/null; run "$ours" "$module" >/dev/null
runs=(bare nogl nocheck ours132 ours129)
for r in "${runs[@]}"; do : >/tmp/ff.$r.$$; done
for _ in $(seq "$n"); do
  run "$bare" >>/tmp/ff.bare.$$
  # The fair baselines: the same GL setting that our backend makes.
  GDK_GL=disable run "$bare" >>/tmp/ff.nogl.$$
  GDK_GL=disable run "$bare" check >>/tmp/ff.nocheck.$$
  run "$ours" "$module" 132 >>/tmp/ff.ours132.$$
  run "$ours" "$module" 129 >>/tmp/ff.ours129.$$
done
median() { sort -n -k"$2" "$1" | awk -v k="$2" '{a[NR]=$k} END {print a[int((NR+1)/2)]}'; }
declare -A t m
for r in "${runs[@]}"; do
  t[$r]=$(median /tmp/ff.$r.$$ 1); m[$r]=$(median /tmp/ff.$r.$$ 2); rm -f /tmp/ff.$r.$$
done
row() { printf '%-52s %9.1f ms %9d KiB\n' "$1" "${t[$2]}" "${m[$2]}"; }
ratio() { awk -v a="${t[$2]}" -v b="${t[$3]}" -v c="${m[$2]}" -v d="${m[$3]}" -v l="$1" \
  'BEGIN {printf "%-52s %9.2fx    %9.2fx\n", l, a / b, c / d}'; }
printf '%-52s %12s %13s\n' "program ($n runs each, alternating; median)" "first frame" "peak RSS"
row "bare GTK message dialog, GTK defaults" bare
row "bare GTK message dialog, GDK_GL=disable" nogl
row "bare GTK message dialog + check box, GDK_GL=disable" nocheck
row "ours: information dialog (template 132)" ours132
row "ours: settings dialog (template 129, check box)" ours129
ratio "132 / bare message dialog (GL off)" ours132 nogl
ratio "129 / bare message dialog (GL off)" ours129 nogl
ratio "129 / bare message dialog + check box (GL off)" ours129 nocheck
