# SPDX-License-Identifier: Apache-2.0
# A thin wrapper over CMake: each target installs what it needs, configures and builds.
# Each kind of build has a folder of its own: the program, the demo and the benchmarks in
# $(BUILD), the tests in $(TEST_BUILD), so that no test program is left from another configuration.
BUILD ?= build
TEST_BUILD ?= build-test
JOBS ?= $(shell nproc)
# ctest's parallelism. Most tests wait on servers, clips and time-outs rather than on the CPU, so
# four run to a core (at most 24); a test that needs the CPU while it runs takes two of these
# slots (PROCESSORS in tests/e2e/CMakeLists.txt).
TEST_JOBS ?= $(shell j=$$(( $(JOBS) * 4 )); echo $$(( j < 24 ? j : 24 )))
CMAKE_FLAGS ?=
# OPENCV_DIR: the folder of an OpenCV build's OpenCVConfig.cmake (e.g. /usr/local/lib/cmake/opencv4)
# for every configure; by default CMake finds the system's.
OPENCV_DIR ?=
OPENCV_FLAGS = $(if $(OPENCV_DIR),-DOpenCV_DIR=$(OPENCV_DIR))

.PHONY: all demo test test-build sanitize sanitize-build bench fuzz package mutants clean

# $(call build,DIR,FLAGS[,TARGETS]): configure DIR with Debian's hardening flags and FLAGS (every
# target names the options it needs, since the cache keeps the last ones) and build it, or only
# TARGETS.
define build
	cmake -S . -B $(1) -DSTIRWATCH_HARDENING=ON $(2) $(OPENCV_FLAGS) $(CMAKE_FLAGS)
	cmake --build $(1) -j $(JOBS) $(if $(3),--target $(3))
endef
# The options of each kind of build: the program alone, and the program with the tests, which
# `make test` and `make package PACKAGE_BUILD=$(TEST_BUILD)` both give, so that the second finds
# nothing to build.
PROGRAM_FLAGS := -DSTIRWATCH_TESTS=OFF -DSTIRWATCH_BENCH=OFF
TEST_FLAGS := -DSTIRWATCH_TESTS=ON -DSTIRWATCH_BENCH=OFF

all:
	scripts/install-deps.sh build
	$(call build,$(BUILD),$(PROGRAM_FLAGS))

demo: all
	$(BUILD)/stirwatch $(BUILD)/demo.avi 1500

# --no-tests=error: a folder whose test programs are missing fails rather than passing empty.
# test-build builds what `make test` runs, without running it. CTEST_ARGS go to ctest;
# TEST_TARGETS builds only those test programs, for a part of the suite chosen by its labels:
# make test TEST_TARGETS=unit_tests CTEST_ARGS='-L unit'. TEST_DEPS is the set of
# scripts/install-deps.sh it installs: camera for the unit tests and the camera table alone.
CTEST_ARGS ?=
TEST_TARGETS ?=
TEST_DEPS ?= test
test-build:
	scripts/install-deps.sh $(TEST_DEPS)
	$(call build,$(TEST_BUILD),$(TEST_FLAGS),$(TEST_TARGETS))
test: test-build
	cd $(TEST_BUILD) && ctest --output-on-failure --no-tests=error -j $(TEST_JOBS) $(CTEST_ARGS)

# The Debian package in $(PACKAGE_BUILD) (whose builds get Debian's hardening flags), then the
# check of what it and `cmake --install` install, of the program's hardening, of lintian's verdict
# and of one rebuild. PACKAGE_BUILD=$(TEST_BUILD) packages the program the suite ran: the same
# options, so nothing is built again. cpack gives the archive's members the modes of its scratch
# files, so it runs under umask 0022, as dpkg-buildpackage does. The package is made from
# Debian's OpenCV only: its Depends name Debian's libraries, and an OpenCV of the same release
# elsewhere has their sonames.
PACKAGE_BUILD ?= $(BUILD)
package:
	@[ -z "$(OPENCV_DIR)" ] || { echo "make package: the Debian package is made from Debian's OpenCV; leave OPENCV_DIR unset" >&2; exit 2; }
	scripts/install-deps.sh build package
	$(call build,$(PACKAGE_BUILD),$(if $(filter $(TEST_BUILD),$(PACKAGE_BUILD)),$(TEST_FLAGS),$(PROGRAM_FLAGS)))
	cd $(PACKAGE_BUILD) && umask 0022 && cpack -G DEB
	CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) tests/e2e/package_test.sh $(PACKAGE_BUILD)

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(SAN_BUILD) $(FUZZ_BUILD)

# The program's own code on a build with AddressSanitizer and UBSan: the tests labelled unit and
# handling (SAN_LABELS, a ctest label expression; empty for the whole suite), not the libraries'
# waits, which the plain suite runs. One test to a core (SAN_TEST_JOBS): instrumented, each start
# of the window toolkit takes twice the processor time, and the making of the windows is bounded.
# The program points its stderr at /dev/null, so every sanitizer report goes to a file of its own
# in $(SAN_REPORTS), and any report there fails the target, whatever the test it came from
# concluded.
SAN_BUILD ?= build-asan
SAN_TEST_JOBS ?= $(JOBS)
SAN_LABELS ?= ^(unit|handling)$$
SAN_REPORTS = $(CURDIR)/$(SAN_BUILD)/sanitizer-reports
sanitize: export ASAN_OPTIONS = detect_leaks=1:abort_on_error=0:fast_unwind_on_malloc=0:log_path=$(SAN_REPORTS)/asan
sanitize: export LSAN_OPTIONS = suppressions=$(CURDIR)/tests/support/lsan.supp:print_suppressions=0
sanitize: export UBSAN_OPTIONS = halt_on_error=1:print_stacktrace=1:log_path=$(SAN_REPORTS)/ubsan
sanitize-build:
	scripts/install-deps.sh test
	$(call build,$(SAN_BUILD),-DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTIRWATCH_SANITIZE=ON $(TEST_FLAGS))
sanitize: sanitize-build
	rm -rf $(SAN_REPORTS) && mkdir -p $(SAN_REPORTS)
	status=0; cd $(SAN_BUILD) && ctest --output-on-failure --no-tests=error -j $(SAN_TEST_JOBS) \
	  $(if $(SAN_LABELS),-L '$(SAN_LABELS)') $(CTEST_ARGS) || status=$$?; \
	for report in $(SAN_REPORTS)/*; do \
	  [ -e "$$report" ] || continue; echo "sanitizer report $$report:"; cat "$$report"; status=1; \
	done; exit $$status

# The libFuzzer targets, built with clang, each run for FUZZ_SECONDS from the seed corpus, side by
# side (each takes one core); each one's output follows once all are done. The source names'
# inputs are longer: they are cut into a whole URL's parts.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 600
FUZZ_TARGETS := min_area camera_index source_name
fuzz:
	scripts/install-deps.sh fuzz
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DSTIRWATCH_FUZZ=ON -DSTIRWATCH_TESTS=OFF $(OPENCV_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))
	for target in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$target && \
	  { $(FUZZ_BUILD)/fuzz/fuzz_$$target -max_total_time=$(FUZZ_SECONDS) \
	    -max_len=$$([ $$target = source_name ] && echo 512 || echo 64) \
	    -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/ \
	    $(FUZZ_BUILD)/corpus/$$target fuzz/corpus/$$target >$(FUZZ_BUILD)/$$target.log 2>&1; \
	    echo $$? >$(FUZZ_BUILD)/$$target.status; } & \
	done; wait; status=0; \
	for target in $(FUZZ_TARGETS); do \
	  cat $(FUZZ_BUILD)/$$target.log; \
	  echo "fuzz_$$target exited with $$(cat $(FUZZ_BUILD)/$$target.status)"; \
	  [ "$$(cat $(FUZZ_BUILD)/$$target.status)" -eq 0 ] || status=1; \
	done; exit $$status

# The micro-benchmarks, the whole-program benchmark timed, then counted under callgrind, its
# runs side by side (it reports, never gates), then the frame age on live streams, whose senders
# need the tests' stream packages. BENCH_ARGS go to bench/run.py, COUNT_ARGS to bench/count.py,
# LATENCY_ARGS to bench/latency.py.
BENCH_ARGS ?=
COUNT_ARGS ?=
LATENCY_ARGS ?=
bench:
	scripts/install-deps.sh bench test
	$(call build,$(BUILD),-DSTIRWATCH_TESTS=OFF -DSTIRWATCH_BENCH=ON)
	$(BUILD)/bench/micro_bench
	bench/run.py --build $(BUILD) $(BENCH_ARGS)
	bench/count.py --build $(BUILD) --jobs $(JOBS) $(COUNT_ARGS)
	bench/latency.py --build $(BUILD) $(LATENCY_ARGS)

# Each mutant in scripts/mutants.sh, built in a scratch copy and run against the tests that can see
# it; lists the mutants the tests do not notice. Not part of CI.
MUTANT_JOBS ?= 6
mutants:
	scripts/install-deps.sh test
	scripts/mutants.sh -j $(MUTANT_JOBS)

# The suite again in a fresh root of another Debian release or architecture, on a clone of HEAD
# (scripts/debian-root.sh): Debian 13 with Recommends installed, as a desktop's apt installs them,
# and its package too; Debian testing, as an early warning; Debian 12 on i386; Debian 12 on
# arm64, under qemu's user emulation on another architecture, one test to a core: emulated, a
# test's bounded waits need the core to themselves. root-debian13 and root-backends make (or
# find) the cached roots and run nothing, so that CI can make them while it does other work.
DEBIAN13_ROOT = STIRWATCH_RECOMMENDS=1 scripts/debian-root.sh
.PHONY: test-debian13 test-testing test-i386 test-arm64 root-debian13 root-backends
.PHONY: test-arm64-camera root-arm64-camera
test-debian13:
	$(DEBIAN13_ROOT) trixie amd64 sh -c 'status=0; make test JOBS=$(JOBS) || status=$$?; \
	  make package PACKAGE_BUILD=$(TEST_BUILD) JOBS=$(JOBS) || status=$$?; exit $$status'
root-debian13:
	$(DEBIAN13_ROOT) --prepare trixie amd64
test-testing:
	scripts/debian-root.sh testing amd64 make test JOBS=$(JOBS)
test-i386:
	scripts/debian-root.sh bookworm i386 make test JOBS=$(JOBS)
test-arm64:
	scripts/debian-root.sh bookworm arm64 make test JOBS=$(JOBS) TEST_JOBS=$(JOBS)
# CI's part of the suite on arm64, the unit tests and the camera table, in a root of its own with
# only the packages they need (install-deps.sh's camera set), which is quicker to make under
# emulation; root-arm64-camera makes (or finds) that root and runs nothing. The label expression
# has no "$": the make in the root would read it as one of its variables.
ARM64_CAMERA_ROOT = STIRWATCH_ROOT_SETS=camera scripts/debian-root.sh
test-arm64-camera:
	$(ARM64_CAMERA_ROOT) bookworm arm64 make test JOBS=$(JOBS) TEST_JOBS=$(JOBS) TEST_DEPS=camera \
	  "TEST_TARGETS=unit_tests camera_tests large_file_check" "CTEST_ARGS=-L 'unit|camera'"
root-arm64-camera:
	$(ARM64_CAMERA_ROOT) --prepare bookworm arm64

# The tests whose outcome depends on the window back-end (label backend; BACKEND_LABELS= for the
# whole suite) against each OpenCV build of scripts/opencv-builds.sh (GTK 3, Qt 6, no window
# back-end), in a fresh copy of a Debian 13 root made with them (its own flavour, cached like the
# others; the builds use OPENCV_JOBS cores when the root is made), on a clone of HEAD, each in a
# build folder of its own. The rest of the suite does not depend on the back-end: it runs against
# Debian 13's own OpenCV, the same release, in test-debian13. test-each-backend, which runs
# there, goes on past a failing build, says how long each took and fails at the end if any
# failed. BACKENDS picks some of them. BACKEND_TEST_TARGETS are the test programs that hold the
# tests labelled backend.
BACKENDS ?= gtk3 qt6 none
BACKEND_LABELS ?= backend
BACKEND_TEST_TARGETS ?= $(if $(BACKEND_LABELS),e2e_tests gui_tests)
BACKEND_TESTS = $(if $(BACKEND_LABELS),the tests labelled $(BACKEND_LABELS),the suite)
OPENCV_JOBS ?= $(JOBS)
.PHONY: test-backends test-each-backend
BACKENDS_ROOT = STIRWATCH_RECOMMENDS=1 STIRWATCH_ROOT_SETUP=scripts/opencv-builds.sh \
  JOBS=$(OPENCV_JOBS) scripts/debian-root.sh
test-backends:
	$(BACKENDS_ROOT) trixie amd64 make test-each-backend JOBS=$(JOBS) BACKENDS='$(BACKENDS)' \
	  BACKEND_LABELS='$(BACKEND_LABELS)'
root-backends:
	$(BACKENDS_ROOT) --prepare trixie amd64
test-each-backend:
	@status=0; times=; \
	for backend in $(BACKENDS); do \
	  begin=$$(date +%s); result=passed; \
	  echo "test-backends: $(BACKEND_TESTS) against /opt/opencv-$$backend"; \
	  $(MAKE) test OPENCV_DIR=/opt/opencv-$$backend/lib/cmake/opencv4 \
	    TEST_BUILD=build-test-$$backend TEST_TARGETS='$(BACKEND_TEST_TARGETS)' \
	    CTEST_ARGS='$(if $(BACKEND_LABELS),-L $(BACKEND_LABELS))' || { result=FAILED; status=1; }; \
	  times="$$times$$(printf '  %-6s %5d s  %s' $$backend $$(( $$(date +%s) - begin )) $$result)\n"; \
	done; \
	printf "test-backends: times\n$$times"; exit $$status
