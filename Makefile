# The two commands of the README, and the steps behind them.
.PHONY: run test bench deps build-release build-asan clean

deps:
	@./scripts/deps.sh

build-release: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release

build-asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan

run: build-release
	./build/release/tavrin

test: build-asan
	ctest --preset asan

# Not part of test: timings belong to an idle machine, not to a test run.
bench: build-release
	./build/release/bench/download_bench
	./build/release/bench/room_bench build/release/tests/fakes 60

clean:
	rm -rf build
