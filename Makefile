# The two commands people use: `make run` and `make test`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
SETUP_STAMP := $(BUILD_DIR)/.setup-done

.PHONY: run test build bench setup clean

$(SETUP_STAMP): scripts/setup $(wildcard web/package-lock.json)
	bash scripts/setup
	mkdir -p $(BUILD_DIR) && touch $(SETUP_STAMP)

setup:
	bash scripts/setup

build: $(SETUP_STAMP)
	cmake -S . -B $(BUILD_DIR) -G Ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	cd $(BUILD_DIR)/bin && ./ovex-browser

test: build
	bash scripts/run-tests $(BUILD_DIR)

bench: build
	bash scripts/run-bench $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)
