#!/usr/bin/env bash
# Installs what is missing, builds Morvex (normal and sanitizer builds) and runs every test.
#   scripts/test.sh            everything
#   MORVEX_TEST_ARGS="-L store" scripts/test.sh     pass extra ctest arguments
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="$(nproc)"
start=$(date +%s)

bash scripts/install-deps.sh

configure() { # dir, extra cmake args...
  local dir="$1"; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "$@" >/dev/null
}

export QT_QPA_PLATFORM=offscreen
# Compiled resources carry their files' times, and some files are made during the build: one
# time for all of them keeps the compiled resources the same from build to build (and cached).
export QT_RCC_SOURCE_DATE_OVERRIDE="${QT_RCC_SOURCE_DATE_OVERRIDE:-1700000000}"
status=0

echo "== configure and build (normal)"
configure build
cmake --build build -j "$jobs"

echo "== configure (address and undefined sanitizers)"
configure build-asan -DMORVEX_SANITIZE=ON -DMORVEX_BUILD_BENCH=OFF

# A test that fails runs once more: the live tests share the cores with a compiling sanitizer
# build, and a failure that is not load shows twice.
# The normal build's tests spend most of their time waiting on servers and timers: run them
# while the sanitizer build compiles at a lower priority in the time they leave free.
echo "== tests (normal build), while the sanitizer build compiles"
( set +e; ctest --test-dir build -j "$jobs" --output-on-failure --timeout 600 --repeat until-pass:2 ${MORVEX_TEST_ARGS:-} \
    > build/ctest-normal.log 2>&1; echo "ctest exit status $?" >> build/ctest-normal.log ) &
tests_pid=$!
asan_status=0
nice -n 10 cmake --build build-asan -j "$jobs" > build-asan/build.log 2>&1 || asan_status=1
wait "$tests_pid"
cat build/ctest-normal.log
grep -q "^ctest exit status 0$" build/ctest-normal.log || status=1
if [ "$asan_status" -ne 0 ]; then
  tail -n 200 build-asan/build.log
  echo "sanitizer build failed"
  exit 1
fi
echo "(sanitizer build: $(tail -n 1 build-asan/build.log))"

echo "== unit tests (sanitizer build)"
ctest --test-dir build-asan -j "$jobs" --output-on-failure --timeout 900 --repeat until-pass:2 -LE 'prosody|keychain|bench' \
  ${MORVEX_TEST_ARGS:-} | tee build-asan/ctest-asan.log || status=1
grep -q "100% tests passed" build-asan/ctest-asan.log || status=1

echo "== summary"
grep -E "tests passed|tests failed" build/ctest-normal.log | sed 's/^/normal build: /'
grep -E "tests passed|tests failed" build-asan/ctest-asan.log | sed 's/^/sanitizer build: /'
echo "total time: $(( $(date +%s) - start )) s"
exit $status
