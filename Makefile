BUILD_DIR ?= build
JOBS ?= $(shell nproc)
FUZZ_BUILD_DIR ?= build-fuzz

.PHONY: deps build run test bench clean fuzz

deps:
	@bash scripts/install-deps

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./$(BUILD_DIR)/kestrine-engine examples/manifest.json

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

bench: build
	./$(BUILD_DIR)/kestrine_bench

# libFuzzer targets, built with clang into their own directory; run them
# with fuzz/run.sh (see the README).
fuzz: deps
	@bash fuzz/install-deps
	cmake -S fuzz -B $(FUZZ_BUILD_DIR) -DCMAKE_CXX_COMPILER=clang++-14
	cmake --build $(FUZZ_BUILD_DIR) -j $(JOBS)

# The engine and its tests built with AddressSanitizer and
# UndefinedBehaviorSanitizer (g++) into their own directory, then the tests
# run there; any sanitizer report fails its test.
SANITIZE_BUILD_DIR ?= build-sanitize

.PHONY: sanitize
sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD_DIR) -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Release -DKESTRINE_SANITIZE=ON
	cmake --build $(SANITIZE_BUILD_DIR) -j $(JOBS)
	cd $(SANITIZE_BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD_DIR)
