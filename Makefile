# make        sets up this machine (once), builds the gauge modules into dist/
# make check  the same, then runs every test
BUILD ?= build
DIST ?= dist
JOBS ?= $(shell nproc)

.PHONY: all check setup configure clean
all: configure
	cmake --build $(BUILD) -j $(JOBS)

check: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

setup:
	bash tools/setup

configure: setup
	cmake -S . -B $(BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/i686-windows.cmake -DCMAKE_BUILD_TYPE=Release -DGAUGE_DIST_DIR=$(abspath $(DIST)) >/dev/null

clean:
	rm -rf $(BUILD) dist
