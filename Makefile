# Front door: configures and builds with CMake and Ninja, then runs things.
BUILD ?= build
CMAKE_FLAGS ?=
PACKAGE_BUILD ?= build-package

.PHONY: all sample test bench package clean
all: $(BUILD)/build.ninja
	cmake --build $(BUILD)

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

# Only hkconv and the modules it loads.
sample: $(BUILD)/build.ninja
	cmake --build $(BUILD) --target hkconv
	@sh cli/sample.sh $(BUILD)

test: all
	ctest --test-dir $(BUILD) --output-on-failure -j $$(nproc)

# Release build beside the default one; prints the comparison table.
bench:
	sh bench/run.sh $(BUILD)-release

# The Debian package, from a Release build for /usr without tests or benchmarks.
package:
	cmake -S . -B $(PACKAGE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
	  -DHK_BUILD_TESTS=OFF -DHK_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(PACKAGE_BUILD)
	cd $(PACKAGE_BUILD) && cpack -G DEB
	@ls $(PACKAGE_BUILD)/*.deb

clean:
	rm -rf $(BUILD)
