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

# Without GoogleTest the build has no suites (tests-off.txt): configure again in
# case it has been installed since, and say what to install if it is still missing.
test: $(BUILD)/build.ninja
	@if [ -f $(BUILD)/tests-off.txt ]; then cmake $(BUILD) >/dev/null; fi
	@if [ -f $(BUILD)/tests-off.txt ]; then \
	  echo "make test: GoogleTest not found; install it (Debian: sudo apt-get install libgtest-dev) and run make test again" >&2; \
	  exit 1; fi
	cmake --build $(BUILD)
	ctest --test-dir $(BUILD) --output-on-failure -j $$(nproc)

# Release build beside the default one; prints the comparison table.
bench:
	sh bench/run.sh $(BUILD)-release

# The Debian packages hkiconv and libhkiconv-dev, from a
# Release build for /usr without tests or benchmarks, with Debian's build
# flags (dpkg-buildflags: all hardening, file-prefix-map) where dpkg-dev is there.
package:
	@set -e; if command -v dpkg-buildflags >/dev/null; then \
	  eval "$$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"; \
	  export CFLAGS="$$CFLAGS $$CPPFLAGS" CXXFLAGS="$$CXXFLAGS $$CPPFLAGS"; fi; \
	cmake -S . -B $(PACKAGE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
	  -DHK_BUILD_TESTS=OFF -DHK_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(PACKAGE_BUILD)
	rm -f $(PACKAGE_BUILD)/*.deb
	cd $(PACKAGE_BUILD) && cpack -G DEB
	@ls $(PACKAGE_BUILD)/*.deb

clean:
	rm -rf $(BUILD)
