#!/usr/bin/env bash
# Fuzzes the extension with atheris: a build with AddressSanitizer, UBSan and coverage feedback
# (clang), each target of fuzz/ in turn, its corpus kept in build/fuzz-corpus/TARGET. Prints the
# executions per target; fails on the first finding, whose input libFuzzer saves as crash-*.
#   scripts/fuzz.sh                     every target for 60 s
#   scripts/fuzz.sh 10                  every target for 10 s (the smoke run of CI)
#   scripts/fuzz.sh 600 patterns        one target for ten minutes
# Set before common.sh, which installs clang for this mode.
export PLEXA_SANITIZE=fuzz
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
seconds=${1:-60}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for f in "$ROOT"/fuzz/*.py; do
        [ "$(basename "$f")" = common.py ] || targets+=("$(basename "$f" .py)")
    done
fi
setup_venv fuzz
# The sanitizer runtime that carries atheris's own libFuzzer, preloaded into the interpreter.
runtime=$("$PY" -c 'import atheris, os; print(os.path.join(atheris.path(), "asan_with_fuzzer.so"))')

cd "$ROOT"
for target in "${targets[@]}"; do
    corpus="$ROOT/build/fuzz-corpus/$target"
    mkdir -p "$corpus"
    log="$ROOT/build/fuzz-corpus/$target.log"
    status=0
    LD_PRELOAD="$runtime" ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1" \
        UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" PYTHONMALLOC=malloc \
        "$PY" "fuzz/$target.py" "$corpus" -max_total_time="$seconds" -rss_limit_mb=4096 \
        -print_final_stats=1 -artifact_prefix="$ROOT/build/fuzz-corpus/$target-" \
        >"$log" 2>&1 || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    echo "fuzz $target: ${runs:-?} executions in ${seconds} s, corpus $(ls "$corpus" | wc -l)"
    if [ "$status" -ne 0 ]; then
        tail -40 "$log" >&2
        echo "fuzz $target: finding (exit $status), log in $log" >&2
        exit 1
    fi
done
