# Quick start: `make run` starts the application; `make test` runs every suite. Both install what they need.
BUILD ?= build
MAKEFLAGS += --no-print-directory
JOBS ?= $(shell nproc)

.PHONY: setup configure build run run-second test bench fuzz deb services-deb

setup:
	@scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo > $(BUILD).configure.log 2>&1 || (cat $(BUILD).configure.log; exit 1)

build: configure
	@cmake --build $(BUILD) -j$(JOBS)

run: build
	@scripts/run.sh $(BUILD)

# A second identity with its own home, against the deployment that `make run` started.
run-second:
	@tools/devstack/run-app.sh $(BUILD)/devstack $(BUILD) second

test: build
	@scripts/test.sh $(BUILD)

bench: build
	@scripts/bench.sh $(BUILD)

fuzz: setup
	@scripts/fuzz.sh

# The desktop client as a Debian package: $(BUILD)/packages/hushbox_<version>_amd64.deb.
deb: configure
	@packaging/build_deb.sh $(BUILD) $(BUILD)/packages

# The key directory, the relay and the witness as system services: $(BUILD)/packages/hushbox-{directory,relay,witness}_<version>_amd64.deb.
services-deb: configure
	@packaging/build_services_deb.sh $(BUILD) $(BUILD)/packages
