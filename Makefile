# The two commands of the README: `make run` and `make test`.
BUILD      ?= build
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc)

.PHONY: deps configure build run test fuzz-build bench clean

deps:
	@bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/src/app/reelwright

# Every test, then the fuzz targets built with clang and replayed once over their corpora.
test: build fuzz-build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	bash scripts/replay-fuzz-corpora.sh $(FUZZ_BUILD)

fuzz-build: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DREELWRIGHT_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

bench: build
	bash bench/run-all.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD)
