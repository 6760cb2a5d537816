#!/usr/bin/env bash
# Sets up everything a fresh machine needs, then runs the whole test suite:
# the C++ core tests, the Python tests and the stub check.
#   PLEXA_PY_VERSION=3.13 scripts/test.sh    pick the Python version (default: newest found)
#   scripts/test.sh --sanitize               the same under AddressSanitizer + UBSan
#   scripts/test.sh --tsan                   the thread stress under ThreadSanitizer
# Arguments after the option go to pytest.
export PLEXA_NEED_SOFFICE=1
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
case "${1:-}" in
    --sanitize) shift; export PLEXA_SANITIZE=ON ;;
    --tsan) shift; export PLEXA_SANITIZE=thread ;;
esac
export PLEXA_WERROR=ON
# The slow tests open saved files in LibreOffice (Debian's libreoffice-calc-nogui).
if [[ " $* " == *" --run-slow "* ]] && ! command -v soffice >/dev/null 2>&1; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO=sudo
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq libreoffice-calc-nogui >/dev/null
fi
setup_venv test
cd "$ROOT"
mode=$(sanitize_mode)

if [ "$mode" = tsan ]; then
    # Only the thread stress: the rest of the suite runs one thread. The interpreter is not
    # built with the sanitizer, so its runtime is preloaded, and Python allocates with malloc so
    # that the sanitizer sees memory reused.
    LD_PRELOAD="$(g++ -print-file-name=libtsan.so)" PYTHONMALLOC=malloc \
        TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
        "$PY" -m pytest -q -p no:cacheprovider tests/test_stress.py -k threads "$@"
    exit
fi

# The C++ core tests build with the venv's CMake and Ninja (from the test extras).
export PATH="$(dirname "$PY"):$PATH"
native="$ROOT/build/native${mode:+-$mode}"
cmake -S "$ROOT" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPLEXA_NATIVE_TESTS=ON \
    -DPLEXA_WERROR=ON -DPLEXA_SANITIZE="${PLEXA_SANITIZE:-OFF}" >/dev/null
cmake --build "$native" >/dev/null
export PLEXA_CORE_TESTS="$native/plexa_core_tests"

if [ -n "$mode" ]; then
    # The interpreter is not built with the sanitizer, so its runtime is preloaded; Python's
    # own allocations are not leak-checked.
    export LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)"
    export ASAN_OPTIONS=detect_leaks=0
    export PYTHONMALLOC=malloc
    "$PY" -m pytest -q -p no:cacheprovider "$@"
else
    "$PY" -m pytest -q -p no:cacheprovider "$@"
    "$PY" -m mypy.stubtest plexa
fi
