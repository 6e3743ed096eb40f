# Shared by the sanitizer, fuzz, valgrind and tsan stages (sourced, not run:
# it is not executable, so scripts/test skips it).
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-silence_unsigned_overflow=1:print_stacktrace=1}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
jobs=${VURIR_JOBS:-$(nproc)}

note() { printf -- '--- %s\n' "$*"; }

# GoogleTest for -m32 builds: Debian ships it for the machine's own width
# only, so it is compiled once from /usr/src/googletest.
ensure_gtest_i386() {
  local prefix=$root/build/gtest-i386
  [ -f "$prefix/lib/cmake/GTest/GTestConfig.cmake" ] && return 0
  note "GoogleTest for i386"
  cmake -S /usr/src/googletest -B "$prefix/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
  cmake --build "$prefix/build" -j "$jobs" >/dev/null
  cmake --install "$prefix/build" >/dev/null
}

# Configures a preset into build/<preset> (quick when nothing changed).
configure() {
  cmake --preset "$1" >/dev/null
}

# The fuzz targets and the replay programs of a build.
fuzz_targets="fuzz_plugin fuzz_container_twin vurir_replay"
