# make        build everything into build/ (programs in build/bin)
# make test   install what is missing, build everything, run every test
# make demo   install what is missing, build tarnu-check, run it on the shipped samples
# make bench  install what is missing, build, run every benchmark program
PRESET ?= default
BUILD  ?= build

.PHONY: all build configure deps test demo bench clean format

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

clean:
	rm -rf build build-debug build-asan build-tsan

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i
