# make        sets up this machine (once), builds the gauge modules into dist/
# make check  the same, then runs every test
BUILD ?= build
DIST ?= dist
JOBS ?= $(shell nproc)
# Each step of the build says what it does in a line; make's directory lines and echoed commands
# would bury those.
MAKEFLAGS += --no-print-directory
# The toolchain counts at the first configure only: named again, cmake warns that it went unused.
TOOLCHAIN = $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DCMAKE_TOOLCHAIN_FILE=cmake/i686-windows.cmake)

.PHONY: all check setup configure clean
all: configure
	@cmake --build $(BUILD) -j $(JOBS)
	@test -x bin/panelhost || { echo "make: bin/panelhost, which runs panelhost, is missing or not executable" >&2; exit 1; }

check: all
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

setup:
	@bash tools/setup

configure: setup
	@cmake -S . -B $(BUILD) $(TOOLCHAIN) -DCMAKE_BUILD_TYPE=Release -DGAUGE_DIST_DIR=$(abspath $(DIST)) >/dev/null

clean:
	rm -rf $(BUILD) dist
