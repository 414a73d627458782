#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Mutation check of the analysis pipeline's and the overlay's constants and calls: applies each
# mutant below, one at a time, to a scratch copy of the tree, rebuilds the unit tests there, runs
# them, and prints the mutants that no test noticed. The working tree is never changed.
#
# Usage: scripts/mutants.sh [-j JOBS] [-k] [-n] [ID ...]
#   -j JOBS  scratch copies built and tested side by side (default: the lesser of 6 and nproc)
#   -k       keep the scratch folder (printed at the end)
#   -n       only show each mutant as a diff, build nothing
#   ID ...   run only these mutants
# Exit status: 0 when every observable mutant is killed, 1 when one survives, 2 when a mutant
# cannot be applied (its text no longer matches exactly once) or does not build.
set -euo pipefail

# One mutant a line: id @@ file @@ exact text @@ replacement ("\n" stands for a newline).
# The text, whatever its spacing and line breaks, must occur exactly once in the file; otherwise
# the mutant is an error, since a reworded line would else pass for a killed mutant.
readonly MA=src/motion/motion_analyzer.cpp
readonly DW=src/display/display_windows.cpp
readonly MR=src/motion/motion_report.hpp
read -r -d '' MUTANTS <<EOF || true
threshold-24        @@ $MA @@ cv::threshold(imgDelta, imgThresh, 25, 255, cv::THRESH_BINARY) @@ cv::threshold(imgDelta, imgThresh, 24, 255, cv::THRESH_BINARY)
threshold-26        @@ $MA @@ cv::threshold(imgDelta, imgThresh, 25, 255, cv::THRESH_BINARY) @@ cv::threshold(imgDelta, imgThresh, 26, 255, cv::THRESH_BINARY)
threshold-0         @@ $MA @@ cv::threshold(imgDelta, imgThresh, 25, 255, cv::THRESH_BINARY) @@ cv::threshold(imgDelta, imgThresh, 0, 255, cv::THRESH_BINARY)
threshold-127       @@ $MA @@ cv::threshold(imgDelta, imgThresh, 25, 255, cv::THRESH_BINARY) @@ cv::threshold(imgDelta, imgThresh, 127, 255, cv::THRESH_BINARY)
maxval-254          @@ $MA @@ cv::threshold(imgDelta, imgThresh, 25, 255, cv::THRESH_BINARY) @@ cv::threshold(imgDelta, imgThresh, 25, 254, cv::THRESH_BINARY)
maxval-127          @@ $MA @@ cv::threshold(imgDelta, imgThresh, 25, 255, cv::THRESH_BINARY) @@ cv::threshold(imgDelta, imgThresh, 25, 127, cv::THRESH_BINARY)
thresh-tozero       @@ $MA @@ cv::threshold(imgDelta, imgThresh, 25, 255, cv::THRESH_BINARY) @@ cv::threshold(imgDelta, imgThresh, 25, 255, cv::THRESH_TOZERO)
thresh-binary-inv   @@ $MA @@ cv::threshold(imgDelta, imgThresh, 25, 255, cv::THRESH_BINARY) @@ cv::threshold(imgDelta, imgThresh, 25, 255, cv::THRESH_BINARY_INV)
thresh-trunc        @@ $MA @@ cv::threshold(imgDelta, imgThresh, 25, 255, cv::THRESH_BINARY) @@ cv::threshold(imgDelta, imgThresh, 25, 255, cv::THRESH_TRUNC)
kernel-cross        @@ $MA @@ cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)) @@ cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(3, 3))
kernel-ellipse      @@ $MA @@ cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)) @@ cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(3, 3))
kernel-1x1          @@ $MA @@ cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)) @@ cv::getStructuringElement(cv::MORPH_RECT, cv::Size(1, 1))
kernel-2x2          @@ $MA @@ cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)) @@ cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2, 2))
kernel-5x5          @@ $MA @@ cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)) @@ cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5))
kernel-3x1          @@ $MA @@ cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)) @@ cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 1))
kernel-1x3          @@ $MA @@ cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)) @@ cv::getStructuringElement(cv::MORPH_RECT, cv::Size(1, 3))
no-erode            @@ $MA @@ cv::erode(imgThresh, imgThresh, kernel); @@
no-dilate           @@ $MA @@ cv::dilate(imgThresh, imgThresh, kernel); @@
dilate-then-erode   @@ $MA @@ cv::erode(imgThresh, imgThresh, kernel);\n  cv::dilate(imgThresh, imgThresh, kernel); @@ cv::dilate(imgThresh, imgThresh, kernel);\n  cv::erode(imgThresh, imgThresh, kernel);
erode-twice         @@ $MA @@ cv::dilate(imgThresh, imgThresh, kernel); @@ cv::erode(imgThresh, imgThresh, kernel);
retr-list           @@ $MA @@ cv::findContours(imgThresh, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE) @@ cv::findContours(imgThresh, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE)
retr-ccomp          @@ $MA @@ cv::findContours(imgThresh, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE) @@ cv::findContours(imgThresh, contours, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE)
retr-tree           @@ $MA @@ cv::findContours(imgThresh, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE) @@ cv::findContours(imgThresh, contours, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE)
chain-tc89-l1       @@ $MA @@ cv::findContours(imgThresh, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE) @@ cv::findContours(imgThresh, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_TC89_L1)
chain-tc89-kcos     @@ $MA @@ cv::findContours(imgThresh, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE) @@ cv::findContours(imgThresh, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_TC89_KCOS)
contour-offset      @@ $MA @@ cv::findContours(imgThresh, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE) @@ cv::findContours(imgThresh, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE, cv::Point(1, 0))
area-oriented       @@ $MA @@ cv::contourArea(contour, false) @@ cv::contourArea(contour, true)
area-less-equal     @@ $MA @@ cv::contourArea(contour, false) < minAreaValue @@ cv::contourArea(contour, false) <= minAreaValue
area-greater        @@ $MA @@ cv::contourArea(contour, false) < minAreaValue @@ cv::contourArea(contour, false) > minAreaValue
min-area-as-int     @@ $MA @@ static_cast<double>(minArea) @@ static_cast<double>(static_cast<int>(minArea))
min-area-plus-one   @@ $MA @@ static_cast<double>(minArea) @@ static_cast<double>(minArea) + 1
first-region-only   @@ $MA @@ report.regions.push_back(cv::boundingRect(contour)); @@ if (report.regions.empty()) report.regions.push_back(cv::boundingRect(contour));
status-stays-ready  @@ $MA @@ report.status = kStatusMotion; @@
status-color-green  @@ $MA @@ report.statusColor = kRed; @@ report.statusColor = kGreen;
history-100         @@ $MA @@ cv::createBackgroundSubtractorMOG2(500, 16.0, true) @@ cv::createBackgroundSubtractorMOG2(100, 16.0, true)
history-200         @@ $MA @@ cv::createBackgroundSubtractorMOG2(500, 16.0, true) @@ cv::createBackgroundSubtractorMOG2(200, 16.0, true)
history-1000        @@ $MA @@ cv::createBackgroundSubtractorMOG2(500, 16.0, true) @@ cv::createBackgroundSubtractorMOG2(1000, 16.0, true)
var-threshold-9     @@ $MA @@ cv::createBackgroundSubtractorMOG2(500, 16.0, true) @@ cv::createBackgroundSubtractorMOG2(500, 9.0, true)
var-threshold-25    @@ $MA @@ cv::createBackgroundSubtractorMOG2(500, 16.0, true) @@ cv::createBackgroundSubtractorMOG2(500, 25.0, true)
var-threshold-64    @@ $MA @@ cv::createBackgroundSubtractorMOG2(500, 16.0, true) @@ cv::createBackgroundSubtractorMOG2(500, 64.0, true)
learning-rate-0.01  @@ $MA @@ mog2_->apply(img, imgDelta_, -1.0) @@ mog2_->apply(img, imgDelta_, 0.01)
learning-rate-0.002 @@ $MA @@ mog2_->apply(img, imgDelta_, -1.0) @@ mog2_->apply(img, imgDelta_, 0.002)
learning-rate-0     @@ $MA @@ mog2_->apply(img, imgDelta_, -1.0) @@ mog2_->apply(img, imgDelta_, 0.0)
learning-rate-1     @@ $MA @@ mog2_->apply(img, imgDelta_, -1.0) @@ mog2_->apply(img, imgDelta_, 1.0)
green-value         @@ $MR @@ kGreen(0, 255, 0, 0) @@ kGreen(0, 255, 0, 255)
red-value           @@ $MR @@ kRed(0, 0, 255, 0) @@ kRed(0, 0, 254, 0)
rect-color-red      @@ $DW @@ kBlue, 1, cv::LINE_AA, 0) @@ kRed, 1, cv::LINE_AA, 0)
rect-color-cyan     @@ $DW @@ kBlue, 1, cv::LINE_AA, 0) @@ cv::Scalar(255, 255, 0, 0), 1, cv::LINE_AA, 0)
rect-thickness-2    @@ $DW @@ kBlue, 1, cv::LINE_AA, 0) @@ kBlue, 2, cv::LINE_AA, 0)
rect-filled         @@ $DW @@ kBlue, 1, cv::LINE_AA, 0) @@ kBlue, cv::FILLED, cv::LINE_AA, 0)
rect-line-8         @@ $DW @@ kBlue, 1, cv::LINE_AA, 0) @@ kBlue, 1, cv::LINE_8, 0)
rect-line-4         @@ $DW @@ kBlue, 1, cv::LINE_AA, 0) @@ kBlue, 1, cv::LINE_4, 0)
rect-shift-1        @@ $DW @@ kBlue, 1, cv::LINE_AA, 0) @@ kBlue, 1, cv::LINE_AA, 1)
rect-far-corner-in  @@ $DW @@ farCorner(region.x + region.width, region.y + region.height) @@ farCorner(region.x + region.width - 1, region.y + region.height - 1)
rect-near-corner    @@ $DW @@ cv::rectangle(img, region.tl(), @@ cv::rectangle(img, region.tl() + cv::Point(1, 1),
no-rectangles       @@ $DW @@ cv::rectangle(img, region.tl(), farCorner, @@ if (false) cv::rectangle(img, region.tl(), farCorner,
text-origin-x-11    @@ $DW @@ cv::putText(img, report.status, cv::Point(10, 20), @@ cv::putText(img, report.status, cv::Point(11, 20),
text-origin-x-9     @@ $DW @@ cv::putText(img, report.status, cv::Point(10, 20), @@ cv::putText(img, report.status, cv::Point(9, 20),
text-origin-y-21    @@ $DW @@ cv::putText(img, report.status, cv::Point(10, 20), @@ cv::putText(img, report.status, cv::Point(10, 21),
text-origin-y-19    @@ $DW @@ cv::putText(img, report.status, cv::Point(10, 20), @@ cv::putText(img, report.status, cv::Point(10, 19),
text-always-ready   @@ $DW @@ cv::putText(img, report.status, @@ cv::putText(img, kStatusReady,
text-font-simplex   @@ $DW @@ cv::FONT_HERSHEY_PLAIN, 1.2, @@ cv::FONT_HERSHEY_SIMPLEX, 1.2,
text-font-duplex    @@ $DW @@ cv::FONT_HERSHEY_PLAIN, 1.2, @@ cv::FONT_HERSHEY_DUPLEX, 1.2,
text-font-complex   @@ $DW @@ cv::FONT_HERSHEY_PLAIN, 1.2, @@ cv::FONT_HERSHEY_COMPLEX, 1.2,
text-font-italic    @@ $DW @@ cv::FONT_HERSHEY_PLAIN, 1.2, @@ cv::FONT_HERSHEY_PLAIN | cv::FONT_ITALIC, 1.2,
text-scale-1.0      @@ $DW @@ cv::FONT_HERSHEY_PLAIN, 1.2, @@ cv::FONT_HERSHEY_PLAIN, 1.0,
text-scale-1.1      @@ $DW @@ cv::FONT_HERSHEY_PLAIN, 1.2, @@ cv::FONT_HERSHEY_PLAIN, 1.1,
text-scale-1.3      @@ $DW @@ cv::FONT_HERSHEY_PLAIN, 1.2, @@ cv::FONT_HERSHEY_PLAIN, 1.3,
text-scale-1.4      @@ $DW @@ cv::FONT_HERSHEY_PLAIN, 1.2, @@ cv::FONT_HERSHEY_PLAIN, 1.4,
text-color-green    @@ $DW @@ report.statusColor, 2, cv::LINE_8, false) @@ cv::Scalar(0, 255, 0, 0), 2, cv::LINE_8, false)
text-thickness-1    @@ $DW @@ report.statusColor, 2, cv::LINE_8, false) @@ report.statusColor, 1, cv::LINE_8, false)
text-thickness-3    @@ $DW @@ report.statusColor, 2, cv::LINE_8, false) @@ report.statusColor, 3, cv::LINE_8, false)
text-line-aa        @@ $DW @@ report.statusColor, 2, cv::LINE_8, false) @@ report.statusColor, 2, cv::LINE_AA, false)
text-bottom-left    @@ $DW @@ report.statusColor, 2, cv::LINE_8, false) @@ report.statusColor, 2, cv::LINE_8, true)
text-under-rects    @@ $DW @@ report.statusColor, 2, cv::LINE_8, false); @@ report.statusColor, 2, cv::LINE_8, false);\n  for (const cv::Rect& region : report.regions) {\n    cv::rectangle(img, region.tl(), region.br(), kBlue, 1, cv::LINE_AA, 0);\n  }
EOF

# Mutants no test can notice, each with the reason. They are run too, and reported apart: they
# are not counted as survivors, and one that is killed after all says the reason is wrong.
read -r -d '' UNOBSERVABLE <<EOF || true
shadows-off         @@ $MA @@ cv::createBackgroundSubtractorMOG2(500, 16.0, true) @@ cv::createBackgroundSubtractorMOG2(500, 16.0, false) @@ shadow detection only relabels a pixel already judged foreground (255 becomes 127) and never changes the model's update; the threshold at 25 turns 127 back into 255, so the cleaned mask is the same bit for bit
text-line-4         @@ $DW @@ report.statusColor, 2, cv::LINE_8, false) @@ report.statusColor, 2, cv::LINE_4, false) @@ a pen thicker than one pixel is drawn as filled polygons with round caps, and the line type only sets the connectivity of one-pixel lines: at thickness 2 LINE_4 and LINE_8 give the same pixels
chain-none          @@ $MA @@ cv::findContours(imgThresh, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE) @@ cv::findContours(imgThresh, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE) @@ the extra points lie on the straight runs between the compressed ones: the polygon, its area and its bounding rectangle are the same, only the contour's memory grows
EOF

jobs=$(( $(nproc) < 6 ? $(nproc) : 6 ))
keep=0
dry=0
while getopts "j:kn" opt; do
  case "$opt" in
    j) jobs=$OPTARG ;;
    k) keep=1 ;;
    n) dry=1 ;;
    *) sed -n '5,11p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
only=("$@")

root=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/stirwatch-mutants.XXXXXX")
cleanup() { if [[ $keep -eq 0 ]]; then rm -rf "$scratch"; else echo "scratch kept in $scratch"; fi; }
trap cleanup EXIT

trim() { local s=$1; s=${s#"${s%%[![:space:]]*}"}; s=${s%"${s##*[![:space:]]}"}; printf '%s' "$s"; }
unescape() { printf '%s' "${1//\\n/$'\n'}"; }

# The mutants to run, as parallel arrays; `kind` is "observable" or "unobservable".
ids=() files=() olds=() news=() kinds=() reasons=()
add_table() {
  local kind=$1 table=$2 line id file old new reason
  while IFS= read -r line; do
    [[ -z "$line" ]] && continue
    line="$line @@ "  # so that a missing last field reads as empty
    id=$(trim "${line%%@@*}"); line=${line#*@@}
    file=$(trim "${line%%@@*}"); line=${line#*@@}
    old=$(trim "${line%%@@*}"); line=${line#*@@}
    new=$(trim "${line%%@@*}"); line=${line#*@@}
    reason=$(trim "${line%%@@*}")
    if [[ ${#only[@]} -gt 0 && " ${only[*]} " != *" $id "* ]]; then continue; fi
    ids+=("$id") files+=("$file") olds+=("$(unescape "$old")") news+=("$(unescape "$new")")
    kinds+=("$kind") reasons+=("$reason")
  done <<<"$table"
}
add_table observable "$MUTANTS"
add_table unobservable "$UNOBSERVABLE"
[[ ${#ids[@]} -gt 0 ]] || { echo "mutants: no mutant matches: ${only[*]}" >&2; exit 2; }

# Writes `file` with the one occurrence of `old` replaced by `new`; false (and a reason on
# stdout) when `old` does not occur exactly once. Spacing does not matter, so that a reflowed
# call still matches: the text's words and symbols must follow each other with any white space,
# line breaks included, between them (at least some between two words).
apply_mutant() {
  OLD=$2 NEW=$3 perl -e '
    my ($file, $name) = @ARGV;
    open(my $in, "<", $file) or die "$file: $!";
    my $text = do { local $/; <$in> };
    close($in);
    my @tokens = $ENV{OLD} =~ /(\w+|\S)/g;
    my $last = shift @tokens;
    my $re = quotemeta($last);
    for my $token (@tokens) {
      $re .= ($last =~ /\w$/ && $token =~ /^\w/) ? "\\s+" : "\\s*";
      $re .= quotemeta($token);
      $last = $token;
    }
    my $count = () = $text =~ /$re/g;
    if ($count != 1) { print "its text occurs $count times in $name, not once\n"; exit 1; }
    $text =~ /$re/;
    substr($text, $-[0], $+[0] - $-[0]) = $ENV{NEW};
    open(my $out, ">", $file) or die "$file: $!";
    print $out $text;
    close($out);
  ' "$1" "${4:-$(basename "$1")}"
}

# Copies the tree as it stands (tracked and new files, not the ignored build folders).
mkdir -p "$scratch/pristine" "$scratch/results"
(cd "$root" && git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [[ -e "$f" ]] && printf '%s\0' "$f"; done |
  xargs -0 cp --parents -t "$scratch/pristine")

# Every mutant must apply to the pristine copy before any build starts.
errors=0
for i in "${!ids[@]}"; do
  probe="$scratch/probe"
  cp "$scratch/pristine/${files[$i]}" "$probe"
  if ! why=$(apply_mutant "$probe" "${olds[$i]}" "${news[$i]}" "${files[$i]}"); then
    echo "ERROR       ${ids[$i]}: $why"
    errors=$((errors + 1))
  elif [[ $dry -eq 1 ]]; then
    echo "== ${ids[$i]}"
    diff -u --label "a/${files[$i]}" --label "b/${files[$i]}" \
      "$scratch/pristine/${files[$i]}" "$probe" | tail -n +3 || true
  fi
done
[[ $errors -eq 0 ]] || { echo "mutants: $errors mutants do not apply; fix the table"; exit 2; }
[[ $dry -eq 0 ]] || exit 0
echo "mutants: ${#ids[@]} mutants, $jobs scratch builds in $scratch"

# One worker per scratch copy: configure and build once, then per mutant patch, rebuild the unit
# tests, run them, restore. Each writes one result file per mutant: status, then the killers.
worker() {
  local w=$1 src="$scratch/w$1/src" build="$scratch/w$1/build" i file out
  mkdir -p "$scratch/w$w"
  cp -a "$scratch/pristine" "$src"
  if ! { cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSTIRWATCH_TESTS=ON &&
         cmake --build "$build" --target unit_tests -j 1; } >"$scratch/w$w/setup.log" 2>&1; then
    echo "mutants: the unmutated tree does not build, see $scratch/w$w/setup.log" >&2
    return 1
  fi
  if ! (cd "$build" && tests/unit/unit_tests --gtest_brief=1) >>"$scratch/w$w/setup.log" 2>&1; then
    echo "mutants: the unit tests fail without a mutant, see $scratch/w$w/setup.log" >&2
    return 1
  fi
  for ((i = w; i < ${#ids[@]}; i += jobs)); do
    file="$src/${files[$i]}"
    out="$scratch/results/$i"
    if ! apply_mutant "$file" "${olds[$i]}" "${news[$i]}" >/dev/null; then
      echo "noapply" >"$out"
    elif ! cmake --build "$build" --target unit_tests -j 1 >"$out.build" 2>&1; then
      echo "nobuild" >"$out"
    elif (cd "$build" && timeout 300 tests/unit/unit_tests --gtest_brief=1 >"$out.run" 2>&1); then
      echo "survived" >"$out"
    else
      { echo "killed"
        sed -n 's/^\[  FAILED  \] \([A-Za-z_][A-Za-z0-9_/]*\.[A-Za-z0-9_/]*\).*/\1/p' "$out.run" | sort -u
      } >"$out"
    fi
    cp "$scratch/pristine/${files[$i]}" "$file"  # a newer time stamp: rebuilt next round
  done
}

pids=()
for ((w = 0; w < jobs && w < ${#ids[@]}; w++)); do
  worker "$w" &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
[[ $failed -eq 0 ]] || exit 2

survivors=() nobuild=() surprises=()
for i in "${!ids[@]}"; do
  status=$(head -n 1 "$scratch/results/$i")
  killers=$(tail -n +2 "$scratch/results/$i" | paste -sd ' ' -)
  case "${kinds[$i]}:$status" in
    observable:killed) printf 'killed      %-20s by %s\n' "${ids[$i]}" "${killers:-a crash or hang}" ;;
    observable:survived) printf 'SURVIVED    %s\n' "${ids[$i]}"; survivors+=("${ids[$i]}") ;;
    unobservable:survived) printf 'unobserved  %-20s %s\n' "${ids[$i]}" "${reasons[$i]}" ;;
    unobservable:killed)
      printf 'SURPRISE    %-20s killed by %s, yet listed as unobservable\n' "${ids[$i]}" \
        "${killers:-a crash or hang}"
      surprises+=("${ids[$i]}") ;;
    *:nobuild) printf 'ERROR       %-20s does not build\n' "${ids[$i]}"; nobuild+=("${ids[$i]}") ;;
    *:noapply) printf 'ERROR       %-20s does not apply\n' "${ids[$i]}"; nobuild+=("${ids[$i]}") ;;
  esac
done

echo "mutants: ${#ids[@]} run, ${#survivors[@]} survivors${survivors:+: ${survivors[*]}}"
[[ ${#nobuild[@]} -eq 0 && ${#surprises[@]} -eq 0 ]] || exit 2
[[ ${#survivors[@]} -eq 0 ]] || exit 1
