# make        build everything into build/ (programs in build/bin)
# make test   install what is missing, build everything, run every test
# make demo   install what is missing, build tarnu-check, run it on the shipped samples
# make bench  install what is missing, build, run every benchmark program
# make fuzz   install what is missing, build the fuzz preset into build-fuzz,
#             run every fuzz target FUZZ_SECONDS (60) each (scripts/run-fuzz)
PRESET ?= default
BUILD  ?= build
FUZZ_SECONDS ?= 60

.PHONY: all build configure deps test demo bench fuzz clean format

all: build

deps:
	@scripts/install-deps

configure:
	@[ -f $(BUILD)/build.ninja ] || cmake --preset $(PRESET) >/dev/null

# Ninja builds in parallel by itself; CMAKE_BUILD_PARALLEL_LEVEL limits it.
build: configure
	@cmake --build $(BUILD)

test: deps
	@$(MAKE) --no-print-directory build
	@scripts/run-tests $(BUILD)

# Only the program the demo runs, not the tests and benchmarks.
demo: deps
	@$(MAKE) --no-print-directory configure
	@cmake --build $(BUILD) --target tarnu-check
	@scripts/demo $(BUILD)

# Every benchmark program runs; any that fails fails the target.
bench: deps
	@$(MAKE) --no-print-directory build
	@status=0; \
	for b in $(BUILD)/bench/*_bench; do \
	  [ -f "$$b" ] && [ -x "$$b" ] || continue; \
	  "$$b" || { echo "bench: $$b failed" >&2; status=1; }; \
	done; \
	exit $$status

# The fuzz preset has its own build folder; findings go to build-fuzz/findings.
fuzz: deps
	@[ -f build-fuzz/build.ninja ] || cmake --preset fuzz >/dev/null
	@cmake --build build-fuzz --target fuzz-targets
	@FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/run-fuzz build-fuzz

clean:
	rm -rf build build-debug build-asan build-tsan build-fuzz

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i
