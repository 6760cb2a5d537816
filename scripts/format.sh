#!/usr/bin/env bash
# Formats the C++ sources as .clang-format says, with the clang-format pinned here (from PyPI, so
# that every machine formats alike). With --check it changes nothing and fails, listing the
# places, when a file is not formatted (CI runs it so).
#   bash scripts/format.sh            format every C++ source in place
#   bash scripts/format.sh --check    only check
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
CLANG_FORMAT_VERSION=23.1.5
base=$(find_python "${PLEXA_PY_VERSION:-}")
venv="$ROOT/.venv-format"
[ -x "$venv/bin/python" ] || "$base" -m venv "$venv"
"$venv/bin/python" -m pip install -q --disable-pip-version-check "clang-format==$CLANG_FORMAT_VERSION"
cd "$ROOT"
mapfile -t files < <(git ls-files 'src/*.cpp' 'src/*.hpp' 'src/*.h' 'tests/native/*.cpp' \
    'tests/native/*.hpp' 'benchmarks/*.c')
if [ "${1:-}" = --check ]; then
    "$venv/bin/clang-format" --dry-run --Werror "${files[@]}"
    echo "${#files[@]} C++ files formatted as .clang-format says"
else
    "$venv/bin/clang-format" -i "${files[@]}"
fi
