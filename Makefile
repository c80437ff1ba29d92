# The three commands of the README, and the steps behind them.
.PHONY: run test bench windows dist deps test-deps bench-deps windows-deps build-release build-asan build-bench \
	build-windows-tests clean

deps:
	@./scripts/deps.sh

test-deps:
	@./scripts/deps.sh test

bench-deps:
	@./scripts/deps.sh bench

windows-deps:
	@./scripts/deps.sh windows

# make run builds the program alone: the tests and their packages are not needed for it.
build-release: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release --target tavrin

build-asan: test-deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan

build-bench: bench-deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release

# The Windows program, cross-compiled: build/windows/Tavrin.exe.
windows: windows-deps
	@cmake --preset windows >/dev/null
	@cmake --build --preset windows --target tavrin

# Tavrin.exe, the Windows test programs and stand-ins; the Linux test run starts them under Wine.
build-windows-tests: test-deps
	@cmake --preset windows >/dev/null
	@cmake --build --preset windows --target windows_tests

# The release files in dist/: the Debian package (CPack, from the hardened build/dist tree) and
# the Windows zip (build/windows/Tavrin.exe, the exe the Wine tests run, with its notices). Entry
# times come from the last commit, so the same sources give the same zip.
VERSION = $(shell sed -n 's/^project.Tavrin VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
SOURCE_DATE_EPOCH ?= $(shell git log -1 --format=%ct 2>/dev/null)
export SOURCE_DATE_EPOCH

dist: deps windows
	@cmake --preset dist >/dev/null
	@cmake --build --preset dist --target tavrin
	@rm -rf build/dist/package
	@cd build/dist && cpack -G DEB >/dev/null
	@mkdir -p dist
	@cp build/dist/package/tavrin_$(VERSION)_amd64.deb dist/
	@cmake -DEXE=build/windows/Tavrin.exe -DOUTPUT=dist/Tavrin-$(VERSION)-windows-x86_64.zip \
		-DVERSION=$(VERSION) -DSOURCE_DATE_EPOCH=$(SOURCE_DATE_EPOCH) -P packaging/windows_zip.cmake
	@ls -l dist

run: build-release
	./build/release/tavrin

test: build-asan build-windows-tests
	ctest --preset asan

# Not part of test: timings belong to an idle machine, not to a test run.
bench: build-bench test-deps
	./build/release/bench/download_bench
	./build/release/bench/room_bench build/release/tests/fakes 60
	./build/release/bench/server_bench build/release/tavrin build/release/tests/fakes
	node bench/page_bench.mjs build/release

clean:
	rm -rf build dist
