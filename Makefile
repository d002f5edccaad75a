# Front door: configures and builds with CMake and Ninja, then runs things.
BUILD ?= build
CMAKE_FLAGS ?=

.PHONY: all sample test bench clean
all: $(BUILD)/build.ninja
	cmake --build $(BUILD)

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

sample: all
	@sh cli/sample.sh $(BUILD)

test: all
	ctest --test-dir $(BUILD) --output-on-failure -j $$(nproc)

# Release build beside the default one; prints the comparison table.
bench:
	sh bench/run.sh $(BUILD)-release

clean:
	rm -rf $(BUILD)
