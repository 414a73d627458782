# A thin wrapper over CMake: each target installs what it needs, configures and builds in build/.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all demo test bench fuzz package clean

all:
	scripts/install-deps.sh build
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

demo: all
	$(BUILD)/stirwatch $(BUILD)/demo.avi 1500

test:
	scripts/install-deps.sh test
	cmake -S . -B $(BUILD) -DSTIRWATCH_TESTS=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)
