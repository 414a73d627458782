#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Mutation check of the analysis pipeline's and the overlay's constants and calls, and of the
# run's lifecycle: applies each mutant below, one at a time, to a scratch copy of the tree,
# rebuilds there the test programs that can see it, runs them (or the tests it names), and prints
# the mutants that no test noticed. The working tree is never changed.
#
# Usage: scripts/mutants.sh [-j JOBS] [-k] [-n] [ID ...]
#   -j JOBS  scratch copies built and tested side by side (default: the lesser of 6 and nproc)
#   -k       keep the scratch folder (printed at the end)
#   -n       only show each mutant as a diff, build nothing
#   ID ...   run only these mutants
# Exit status: 0 when every observable mutant is killed, 1 when one survives, 2 when a mutant
# cannot be applied (its text no longer matches exactly once) or does not build.
set -euo pipefail

# One mutant a line: id @@ file @@ exact text @@ replacement @@ tests ("\n" stands for a newline).
# The text, whatever its spacing and line breaks, must occur exactly once in the file; otherwise
# the mutant is an error, since a reworded line would else pass for a killed mutant: a refactor
# of the code brings the table along. The tests that see the mutant are test programs, each with
# a gtest filter if only some of its tests see it: "unit", "e2e", "gui", "streams" or "camera",
# then optionally ":" and the filter. None: the unit tests.
readonly MA=src/motion/motion_analyzer.cpp
readonly DW=src/display/display_windows.cpp
readonly DH=src/display/display_windows.hpp
readonly DK=src/display/display_check.cpp
readonly MR=src/motion/motion_report.hpp
readonly MN=src/main.cpp
readonly GH=src/display/guarded_windows.hpp
readonly GW=src/display/guarded_windows.cpp
readonly RH=src/run/watch.hpp
readonly CM=src/common/messages.cpp
readonly CH=src/capture/capture_source.hpp
readonly CC=src/capture/capture_source.cpp
readonly LL=src/common/library_logs.cpp
readonly SS=src/common/standard_streams.cpp
readonly RUN='unit:Run.*:OneLine.*'
readonly ESC=gui:OnDisplay.ShowsMotionThenIgnoresOtherKeysAndStopsOnEsc
readonly READY=gui:OnDisplay.MinimumAboveEveryBlobShowsOnlyReady
readonly RESIZE=gui:OnDisplay.WindowsMayBeResizedAndShowTheWholePictureAtEachSize
readonly USAGE=e2e:Cli.UsageWhenArgumentsAreMissing
readonly PAUSE=e2e:Cli.ClipRunsToItsEndAfterThePause
readonly OPEN_BOUND=streams:ByKind/StreamOpen.SilentServerGivesTheOpenErrorAtTheBound/TcpTs
readonly READ_BOUND=streams:ByKind/StreamFault.StallEndsTheRunAtTheBound/TcpTs
readonly RTSP_STALL=streams:ByKind/StreamFault.StallEndsTheRunAtTheBound/RtspH264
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
windows-swapped     @@ $DH @@ NamedWindow window1_{kMotionWindow};\n  NamedWindow window2_{kThresholdWindow}; @@ NamedWindow window2_{kThresholdWindow};\n  NamedWindow window1_{kMotionWindow}; @@ $ESC
window-autosize     @@ $DW @@ cv::namedWindow(title_, cv::WINDOW_NORMAL) @@ cv::namedWindow(title_, cv::WINDOW_AUTOSIZE) @@ $RESIZE
window-freeratio    @@ $DW @@ cv::namedWindow(title_, cv::WINDOW_NORMAL) @@ cv::namedWindow(title_, cv::WINDOW_NORMAL | cv::WINDOW_FREERATIO) @@ $RESIZE
no-destroy-window   @@ $DW @@ cv::destroyWindow(title_); @@ @@ $ESC
show-images-swapped @@ $DW @@ cv::imshow(window1_.title(), img);\n  cv::imshow(window2_.title(), imgThresh); @@ cv::imshow(window1_.title(), imgThresh);\n  cv::imshow(window2_.title(), img); @@ $ESC
poll-blocks         @@ $DW @@ cv::waitKey(1) @@ cv::waitKey(0) @@ $ESC
motion-title        @@ $DH @@ kMotionWindow = "Motion Window" @@ kMotionWindow = "Motion window" @@ $ESC
esc-key-113         @@ $RH @@ kEscKey = 27 @@ kEscKey = 113 @@ $RUN
display-never-hangs @@ $DK @@ if (answer == Answer::kSilent) return {true, ""}; @@ @@ e2e:NoDisplay.ReportsAndExits
display-wayland-off @@ $DK @@ answer = answerWithinBound(waylandAnswers); @@ continue; @@ e2e:NoDisplay.ReportsAndExits
bus-left-waiting    @@ $DK @@ ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1); @@ @@ e2e:NoDisplay.TheSessionBusIsNotNeeded
bus-always-off      @@ $DK @@ return busesAnswer(session, onX); }) == Answer::kSilent) { @@ return busesAnswer(session, onX); }) != Answer::kSilent) { @@ e2e:NoDisplay.AccessibilityKeepsWorkingWhereTheBusesAnswer
gtk-backend-free    @@ $DK @@ if (display.platform == "xcb") ::setenv("GDK_BACKEND", "x11,wayland", 1); @@ @@ e2e:NoDisplay.TheGtkThemeUsesTheDisplayQtUses
wayland-log-loud    @@ $LL @@ quietWaylandLog();\n  } @@ } @@ e2e:NoDisplay.LibwaylandSaysNothing
no-qt-verdict       @@ $GH @@ std::optional<QtFatalExit> noDisplay_{std::in_place, kNoDisplay, kFailure}; @@ std::optional<QtFatalExit> noDisplay_; @@ e2e:NoDisplay.ReportsAndExits
qt-verdict-status   @@ $GH @@ std::in_place, kNoDisplay, kFailure @@ std::in_place, kNoDisplay, kOk @@ e2e:NoDisplay.ReportsAndExits
no-wayland-gone     @@ $GW @@ type == QtFatalMsg || waylandGone(type, message); @@ type == QtFatalMsg; @@ e2e:NoDisplay.ReportsAndExits
qt-diagnostics-warn @@ $LL @@ logging::getLogLevel() >= logging::LOG_LEVEL_INFO @@ logging::getLogLevel() >= logging::LOG_LEVEL_WARNING @@ e2e:LogOutput.LogLevels
user-level-ignored  @@ $LL @@ if (level == nullptr || *level == '\0') logging::setLogLevel @@ logging::setLogLevel @@ e2e:LogOutput.LogLevels
no-std-fds          @@ $MN @@ if (!stirwatch::fillClosedStandardStreams()) return stirwatch::kFailure; @@ @@ e2e:Cli.ClosedStandardStreamsTakeNoMessagesToTheSource
fds-no-stdout       @@ $SS @@ {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO} @@ {STDIN_FILENO, STDERR_FILENO} @@ e2e:Cli.ClosedStandardStreamsTakeNoMessagesToTheSource
window-error-text   @@ $RH @@ say(out, "Error opening windows: ", oneLine(e.err)); @@ say(out, "Error opening windows: no graphical display", ""); @@ $RUN
camera-any          @@ $CC @@ if (haveV4l2 && *plan.index < 100) plan.api = cv::CAP_V4L2; @@
camera-limit-99     @@ $CC @@ *plan.index < 100 @@ *plan.index < 99
camera-limit-101    @@ $CC @@ *plan.index < 100 @@ *plan.index < 101
camera-no-negative  @@ $CC @@ haveV4l2 && *plan.index < 100 @@ haveV4l2 && *plan.index >= 0 && *plan.index < 100
camera-no-fallback  @@ $CC @@ haveV4l2 && *plan.index < 100 @@ *plan.index < 100
colon-file-as-is    @@ $CC @@ plan.name = "./" + std::string(deviceID); @@ plan.name = std::string(deviceID); @@ e2e:Cli.FilesWhoseNameHoldsAColonPlay
colon-no-exists     @@ $CC @@ protocolOf(deviceID) && exists(deviceID) @@ protocolOf(deviceID)
scheme-as-typed     @@ $CC @@ plan.name = scheme + std::string(deviceID.substr(scheme.size())); @@ plan.name = std::string(deviceID);
network-timeout-20s @@ $CH @@ kNetworkTimeoutMs = 10000 @@ kNetworkTimeoutMs = 20000 @@ $OPEN_BOUND $READ_BOUND
no-open-timeout     @@ $CC @@ cv::CAP_PROP_OPEN_TIMEOUT_MSEC, kNetworkTimeoutMs, @@ @@ $OPEN_BOUND
no-read-timeout     @@ $CC @@ cv::CAP_PROP_READ_TIMEOUT_MSEC, kNetworkTimeoutMs @@ @@ $READ_BOUND
no-read-bound       @@ $CC @@ plan.readTimeout = std::chrono::milliseconds(kNetworkTimeoutMs); @@
read-bound-ignored  @@ $CH @@ if (usedUp_) return false; @@ @@ unit:ReadBound.*
read-bound-strict   @@ $CH @@ Clock::now() - start >= *timeout_ @@ Clock::now() - start > *timeout_ @@ unit:ReadBound.*
read-bound-forever  @@ $CH @@ usedUp_ = timeout_ && Clock::now() - start >= *timeout_; @@ usedUp_ = timeout_.has_value(); @@ unit:ReadBound.*
read-bound-no-frame @@ $CH @@ const bool frame = libraryRead();\n    usedUp_ = timeout_ && Clock::now() - start >= *timeout_;\n    return frame; @@ const bool frame = libraryRead();\n    usedUp_ = timeout_ && Clock::now() - start >= *timeout_;\n    return frame && !usedUp_; @@ unit:ReadBound.*
usage-status        @@ $MN @@ return stirwatch::kOk;\n  }\n  if (argc < 3) @@ return stirwatch::kUsage;\n  }\n  if (argc < 3) @@ $USAGE
no-min-area-ok      @@ $MN @@ return stirwatch::kUsage; @@ return stirwatch::kOk; @@ $USAGE
third-argument      @@ $MN @@ if (argc < 3) @@ if (argc < 4) @@ $PAUSE
min-area-strtoll    @@ $MN @@ stirwatch::readMinArea(argv[2]) @@ std::strtoll(argv[2], nullptr, 10) @@ $ESC
min-area-dropped    @@ $MN @@ webcam, deviceID, minArea, sleepFor @@ webcam, deviceID, 0, sleepFor @@ $READY
open-error-status   @@ $MN @@ deviceID);\n    return stirwatch::kFailure; @@ deviceID);\n    return stirwatch::kOk; @@ e2e:Cli.SourcesThatCannotBeOpened
no-display-status   @@ $MN @@ kNoDisplay);\n    return stirwatch::kFailure; @@ kNoDisplay);\n    return stirwatch::kOk; @@ e2e:NoDisplay.ReportsAndExits
display-check-first @@ $MN @@ stirwatch::CaptureSource webcam; @@ if (stirwatch::checkDisplay().wouldHang) {\n    stirwatch::say(stdout, stirwatch::kNoDisplay);\n    return stirwatch::kFailure;\n  }\n  stirwatch::CaptureSource webcam; @@ e2e:NoDisplay.*
no-quiet-logs       @@ $MN @@ stirwatch::quietLibraryLogs(); @@ @@ e2e:LogOutput.QuietUnlessTheUserAsks
no-pause            @@ $MN @@ std::this_thread::sleep_for(duration); @@ (void)duration; @@ $PAUSE
half-pause          @@ $MN @@ std::this_thread::sleep_for(duration); @@ std::this_thread::sleep_for(duration / 2); @@ $PAUSE
no-flush            @@ $CM @@ std::fflush(out); @@ @@ $RUN
pause-before-windows @@ $RH @@ Windows windows;\n    stage = Stage::kPreparing;\n    pause(std::chrono::seconds(2)); @@ pause(std::chrono::seconds(2));\n    Windows windows;\n    stage = Stage::kPreparing; @@ $RUN
pause-after-analyzer @@ $RH @@ pause(std::chrono::seconds(2));\n    cv::Mat img;\n    Analyzer analyzer(minArea); @@ cv::Mat img;\n    Analyzer analyzer(minArea);\n    pause(std::chrono::seconds(2)); @@ $RUN
pause-4s            @@ $RH @@ pause(std::chrono::seconds(2)) @@ pause(std::chrono::seconds(4)) @@ $RUN
empty-frame-ends    @@ $RH @@ if (img.empty()) continue; @@ if (img.empty()) break; @@ $RUN
empty-frame-shown   @@ $RH @@ if (img.empty()) continue; @@ @@ $RUN
start-before-analyzer @@ $RH @@ Analyzer analyzer(minArea);\n    say(out, "Start reading device: ", deviceID); @@ say(out, "Start reading device: ", deviceID);\n    Analyzer analyzer(minArea); @@ $RUN
no-start-message    @@ $RH @@ say(out, "Start reading device: ", deviceID); @@ @@ $RUN
start-to-stdout     @@ $RH @@ say(out, "Start reading device: " @@ say(stdout, "Start reading device: " @@ $RUN
no-device-closed    @@ $RH @@ say(out, "Device closed: ", deviceID); @@ @@ $RUN
esc-leaves-loop     @@ $RH @@ == kEscKey) return kOk; @@ == kEscKey) break; @@ $RUN
esc-status          @@ $RH @@ == kEscKey) return kOk; @@ == kEscKey) return kFailure; @@ $RUN
any-key-ends        @@ $RH @@ windows.pollKey() == kEscKey @@ windows.pollKey() != -1 @@ $RUN
higher-keys-end     @@ $RH @@ windows.pollKey() == kEscKey @@ windows.pollKey() >= kEscKey @@ $RUN
no-key-poll         @@ $RH @@ if (windows.pollKey() == kEscKey) return kOk; @@ @@ $RUN
draw-no-report      @@ $RH @@ windows.drawReport(img, report); @@ windows.drawReport(img, MotionReport{}); @@ $RUN
show-before-draw    @@ $RH @@ windows.drawReport(img, report);\n      windows.show(img, analyzer.imgThresh()); @@ windows.show(img, analyzer.imgThresh());\n      windows.drawReport(img, report); @@ $RUN
show-swapped-args   @@ $RH @@ windows.show(img, analyzer.imgThresh()); @@ windows.show(analyzer.imgThresh(), img); @@ $RUN
windows-stage-lost  @@ $RH @@ Stage stage = Stage::kWindows; @@ Stage stage = Stage::kPreparing; @@ $RUN
no-preparing-stage  @@ $RH @@ stage = Stage::kPreparing; @@ @@ $RUN
no-frames-stage     @@ $RH @@ stage = Stage::kFrames; @@ @@ $RUN
error-unfolded      @@ $RH @@ "Error processing frame: ", oneLine(e.err) @@ "Error processing frame: ", e.err @@ $RUN
error-status-ok     @@ $RH @@ return kFailure; @@ return kOk; @@ $RUN
EOF

# Mutants no test can notice, as above with the reason last. They are run too, and reported
# apart: they are not counted as survivors, and one that is killed after all says the reason is
# wrong.
read -r -d '' UNOBSERVABLE <<EOF || true
shadows-off         @@ $MA @@ cv::createBackgroundSubtractorMOG2(500, 16.0, true) @@ cv::createBackgroundSubtractorMOG2(500, 16.0, false) @@ @@ shadow detection only relabels a pixel already judged foreground (255 becomes 127) and never changes the model's update; the threshold at 25 turns 127 back into 255, so the cleaned mask is the same bit for bit
text-line-4         @@ $DW @@ report.statusColor, 2, cv::LINE_8, false) @@ report.statusColor, 2, cv::LINE_4, false) @@ @@ a pen thicker than one pixel is drawn as filled polygons with round caps, and the line type only sets the connectivity of one-pixel lines: at thickness 2 LINE_4 and LINE_8 give the same pixels
chain-none          @@ $MA @@ cv::findContours(imgThresh, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE) @@ cv::findContours(imgThresh, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE) @@ @@ the extra points lie on the straight runs between the compressed ones: the polygon, its area and its bounding rectangle are the same, only the contour's memory grows
buffer-after-analyzer @@ $RH @@ cv::Mat img;\n    Analyzer analyzer(minArea); @@ Analyzer analyzer(minArea);\n    cv::Mat img; @@ $RUN @@ an empty cv::Mat holds nothing until the first read, and the analyzer never sees the buffer outside analyze(): which of the two is made first, and released last, shows nowhere
read-bound-unwired  @@ $CC @@ return bound_.read([this, &img] { return capture_.read(img); }); @@ return capture_.read(img); @@ $RTSP_STALL @@ OpenCV 4.6 (Debian 12) fails the read that used up the time-out itself, so every stream test ends at the bound with or without ReadBound; only a stall that OpenCV 4.10 (Debian 13) answers with a late packet and then frames its decoder held back, as an RTSP server paused mid-stream does, can show it
poll-2ms            @@ $DW @@ cv::waitKey(1) @@ cv::waitKey(2) @@ $ESC @@ only the pace of the loop changes, by a millisecond a frame, and no test times the loop (speed is measured in the benchmarks)
EOF

jobs=$(( $(nproc) < 6 ? $(nproc) : 6 ))
keep=0
dry=0
while getopts "j:kn" opt; do
  case "$opt" in
    j) jobs=$OPTARG ;;
    k) keep=1 ;;
    n) dry=1 ;;
    *) sed -n '8,14p' "$0" >&2; exit 2 ;;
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
ids=() files=() olds=() news=() tests=() kinds=() reasons=()
add_table() {
  local kind=$1 table=$2 line id file old new seen reason
  while IFS= read -r line; do
    [[ -z "$line" ]] && continue
    line="$line @@ "  # so that a missing last field reads as empty
    id=$(trim "${line%%@@*}"); line=${line#*@@}
    file=$(trim "${line%%@@*}"); line=${line#*@@}
    old=$(trim "${line%%@@*}"); line=${line#*@@}
    new=$(trim "${line%%@@*}"); line=${line#*@@}
    seen=$(trim "${line%%@@*}"); line=${line#*@@}
    reason=$(trim "${line%%@@*}")
    if [[ ${#only[@]} -gt 0 && " ${only[*]} " != *" $id "* ]]; then continue; fi
    ids+=("$id") files+=("$file") olds+=("$(unescape "$old")") news+=("$(unescape "$new")")
    tests+=("${seen:-unit}") kinds+=("$kind") reasons+=("$reason")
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

# The test programs by the names the table uses: their build targets and their paths.
declare -A target=([unit]=unit_tests [e2e]=e2e_tests [gui]=gui_tests [streams]=stream_tests
  [camera]=camera_tests)
declare -A binary=([unit]=tests/unit/unit_tests [e2e]=tests/e2e/e2e_tests
  [gui]=tests/e2e/gui_tests [streams]=tests/e2e/stream_tests [camera]=tests/e2e/camera_tests)
for i in "${!ids[@]}"; do
  read -ra selection <<<"${tests[$i]}"
  for one in "${selection[@]}"; do
    if [[ -z "${target[${one%%:*}]:-}" ]]; then
      echo "mutants: ${ids[$i]} names an unknown test program: $one" >&2
      exit 2
    fi
  done
done

# The build targets of a list of tests.
targets_of() {
  local one selection out=()
  read -ra selection <<<"$1"
  for one in "${selection[@]}"; do out+=("${target[${one%%:*}]}"); done
  printf '%s\n' "${out[@]}" | sort -u | paste -sd ' ' -
}

# Runs a list of tests in `build`, output to `log`; false at the first program that fails.
run_tests() {
  local build=$1 list=$2 log=$3 one program filter selection
  read -ra selection <<<"$list"
  for one in "${selection[@]}"; do
    program=${one%%:*}
    filter=
    [[ $one == *:* ]] && filter=--gtest_filter=${one#*:}
    (cd "$build" && timeout 600 "${binary[$program]}" --gtest_brief=1 $filter) >>"$log" 2>&1 ||
      return 1
  done
}

# One worker per scratch copy: configure and build what its mutants need once, and run each of
# their lists of tests unmutated; then per mutant patch, rebuild the test programs it names, run
# them, restore. Each writes one result file per mutant: status, then the killers.
worker() {
  local w=$1 src="$scratch/w$1/src" build="$scratch/w$1/build" i file out list
  local mine=() lists=()
  for ((i = w; i < ${#ids[@]}; i += jobs)); do mine+=("$i") lists+=("${tests[$i]}"); done
  mkdir -p "$scratch/w$w"
  cp -a "$scratch/pristine" "$src"
  # shellcheck disable=SC2046
  if ! { cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSTIRWATCH_TESTS=ON &&
         cmake --build "$build" -j 1 --target $(targets_of "${lists[*]}"); } \
      >"$scratch/w$w/setup.log" 2>&1; then
    echo "mutants: the unmutated tree does not build, see $scratch/w$w/setup.log" >&2
    return 1
  fi
  while IFS= read -r list; do
    if ! run_tests "$build" "$list" "$scratch/w$w/setup.log"; then
      echo "mutants: $list fails without a mutant, see $scratch/w$w/setup.log" >&2
      return 1
    fi
  done < <(printf '%s\n' "${lists[@]}" | sort -u)
  for i in "${mine[@]}"; do
    file="$src/${files[$i]}"
    out="$scratch/results/$i"
    : >"$out.run"
    if ! apply_mutant "$file" "${olds[$i]}" "${news[$i]}" >/dev/null; then
      echo "noapply" >"$out"
    # shellcheck disable=SC2046
    elif ! cmake --build "$build" -j 1 --target $(targets_of "${tests[$i]}") >"$out.build" 2>&1; then
      echo "nobuild" >"$out"
    elif run_tests "$build" "${tests[$i]}" "$out.run"; then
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
    observable:killed) printf 'killed      %-21s by %s\n' "${ids[$i]}" "${killers:-a crash or hang}" ;;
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
