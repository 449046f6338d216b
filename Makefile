# make        build into build/ (programs in build/bin)
# make test   install what is missing, build, run every test
# make demo   install, build and run the main job on shipped samples
PRESET ?= default
BUILD  ?= build

.PHONY: all build configure deps test demo bench clean format

all: build

deps:
	@scripts/install-deps

configure:
	@[ -f $(BUILD)/build.ninja ] || cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build $(BUILD) -j

test: deps
	@$(MAKE) --no-print-directory build
	@scripts/run-tests $(BUILD)

demo: deps
	@$(MAKE) --no-print-directory build
	@scripts/demo $(BUILD)

bench: build
	@for b in $(BUILD)/bench/*_bench; do [ -f "$$b" ] && [ -x "$$b" ] && "$$b"; done; true

clean:
	rm -rf build build-debug build-asan build-tsan

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i
