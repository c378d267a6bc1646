# The two commands of the README: `make run` and `make test`.
BUILD      ?= build
FUZZ_BUILD ?= build-fuzz
SAN_BUILD  ?= build-san
JOBS       ?= $(shell nproc)
# Prints how long each step of `make test` took, for the CI log.
TIMED      := bash scripts/timed.sh
# Compiler warnings as errors: on for `make test` (what CI runs), so code that
# warns doesn't pass. Elsewhere a build folder keeps what it was configured
# with (no rebuild of everything between `make test` and `make run`); a new
# one has them off. `make test WERROR=OFF` lets them by.
WERROR     ?=
WERROR_OPTION = $(if $(WERROR),-DREELWRIGHT_WERROR=$(WERROR))

.PHONY: deps configure build run test fuzz-build sanitize-build sanitize-test package bench format format-check clean

deps:
	@bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(WERROR_OPTION)

build: configure
	$(TIMED) build cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/src/app/reelwright

# The layout check; every test; the fuzz targets built with clang and replayed once over their
# corpora; then every test again in a build under AddressSanitizer and
# UndefinedBehaviorSanitizer, where any finding fails the run.
test: WERROR = ON
test: build
	$(MAKE) --no-print-directory format-check
	$(TIMED) tests sh -c 'cd $(BUILD) && ctest --output-on-failure -j $(JOBS)'
	$(MAKE) --no-print-directory fuzz-build WERROR=$(WERROR)
	$(TIMED) fuzz-replay bash scripts/replay-fuzz-corpora.sh $(FUZZ_BUILD)
	$(MAKE) --no-print-directory sanitize-test WERROR=$(WERROR)

fuzz-build: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DREELWRIGHT_FUZZ=ON \
	    $(WERROR_OPTION)
	$(TIMED) fuzz-build cmake --build $(FUZZ_BUILD) -j $(JOBS)

# -O1 keeps the sanitized suite quick without the optimiser hiding findings.
sanitize-build: deps
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
	    -DREELWRIGHT_SANITIZE=ON -DREELWRIGHT_BUILD_BENCH=OFF $(WERROR_OPTION)
	$(TIMED) sanitized-build cmake --build $(SAN_BUILD) -j $(JOBS)

sanitize-test: sanitize-build
	$(TIMED) sanitized-tests bash scripts/sanitized-tests.sh $(SAN_BUILD) $(JOBS)

# The Debian package, reelwright_<version>_<arch>.deb in the build folder.
package: build
	cd $(BUILD) && cpack -G DEB

bench: build
	bash bench/run-all.sh $(BUILD)

# The sources laid out as .clang-format says: `format` rewrites them,
# `format-check` lists the files that differ and fails if any does.
format:
	bash scripts/format.sh

format-check:
	$(TIMED) format-check bash scripts/format.sh --check

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD) $(SAN_BUILD)
