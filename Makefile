# SPDX-License-Identifier: Apache-2.0
# A thin wrapper over CMake: each target installs what it needs, configures and builds.
# Each kind of build has a folder of its own: the program, the demo and the benchmarks in
# $(BUILD), the tests in $(TEST_BUILD), so that no test program is left from another configuration.
BUILD ?= build
TEST_BUILD ?= build-test
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all demo test sanitize bench fuzz package mutants clean

# $(call build,DIR,FLAGS): configure DIR with Debian's hardening flags and FLAGS (every target
# names the options it needs, since the cache keeps the last ones) and build it.
define build
	cmake -S . -B $(1) -DSTIRWATCH_HARDENING=ON $(2) $(CMAKE_FLAGS)
	cmake --build $(1) -j $(JOBS)
endef

all:
	scripts/install-deps.sh build
	$(call build,$(BUILD),-DSTIRWATCH_TESTS=OFF -DSTIRWATCH_BENCH=OFF)

demo: all
	$(BUILD)/stirwatch $(BUILD)/demo.avi 1500

# --no-tests=error: a folder whose test programs are missing fails rather than passing empty.
test:
	scripts/install-deps.sh test
	$(call build,$(TEST_BUILD),-DSTIRWATCH_TESTS=ON)
	cd $(TEST_BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS)

# The Debian package in $(BUILD) (whose builds get Debian's hardening flags), then the check of
# what it and `cmake --install` install, of the program's hardening, of lintian's verdict and of
# a second build. cpack gives the archive's members the modes of its scratch files, so it runs
# under umask 0022, as dpkg-buildpackage does.
package:
	scripts/install-deps.sh build package
	$(call build,$(BUILD),-DSTIRWATCH_TESTS=OFF -DSTIRWATCH_BENCH=OFF)
	cd $(BUILD) && umask 0022 && cpack -G DEB
	CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) tests/e2e/package_test.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(SAN_BUILD) $(FUZZ_BUILD)

# The unit and end-to-end tests on a build with AddressSanitizer and UBSan.
SAN_BUILD ?= build-asan
sanitize: export ASAN_OPTIONS = detect_leaks=1:abort_on_error=0:fast_unwind_on_malloc=0
sanitize: export LSAN_OPTIONS = suppressions=$(CURDIR)/tests/support/lsan.supp:print_suppressions=0
sanitize: export UBSAN_OPTIONS = halt_on_error=1:print_stacktrace=1
sanitize:
	scripts/install-deps.sh test
	$(call build,$(SAN_BUILD),-DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTIRWATCH_SANITIZE=ON -DSTIRWATCH_TESTS=ON)
	cd $(SAN_BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS)

# The libFuzzer targets, built with clang, each run for FUZZ_SECONDS from the seed corpus.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 600
fuzz:
	scripts/install-deps.sh fuzz
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DSTIRWATCH_FUZZ=ON -DSTIRWATCH_TESTS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_min_area fuzz_camera_index
	for target in min_area camera_index; do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$target && \
	  $(FUZZ_BUILD)/fuzz/fuzz_$$target -max_total_time=$(FUZZ_SECONDS) -max_len=64 \
	    -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/ \
	    $(FUZZ_BUILD)/corpus/$$target fuzz/corpus/$$target || exit 1; \
	done

# The micro-benchmarks, then the whole-program benchmark (it reports, never gates).
BENCH_ARGS ?=
bench:
	scripts/install-deps.sh bench
	$(call build,$(BUILD),-DSTIRWATCH_TESTS=OFF -DSTIRWATCH_BENCH=ON)
	$(BUILD)/bench/micro_bench
	bench/run.py --build $(BUILD) $(BENCH_ARGS)

# Each mutant in scripts/mutants.sh, built in a scratch copy and run against the tests that can see
# it; lists the mutants the tests do not notice. Not part of CI.
MUTANT_JOBS ?= 6
mutants:
	scripts/install-deps.sh test
	scripts/mutants.sh -j $(MUTANT_JOBS)

# The suite again in a fresh Debian 13 root, on a clone of HEAD (scripts/debian13.sh).
.PHONY: test-debian13
test-debian13:
	scripts/debian13.sh make test JOBS=$(JOBS)
