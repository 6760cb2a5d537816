# Shared set-up for the project's scripts: system packages, a Python of 3.12 or later, and a
# virtual environment with the package installed. Source it; it sets PY (the venv's python).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The name of the sanitizer build PLEXA_SANITIZE asks for: "" (none), san (AddressSanitizer and
# UBSan), tsan (ThreadSanitizer) or fuzz (the first two with fuzzer coverage). Each gets its own
# venv and build folders, so switching modes rebuilds nothing twice.
sanitize_mode() {
    case "${PLEXA_SANITIZE:-}" in
        "" | OFF) echo "" ;;
        thread) echo tsan ;;
        fuzz) echo fuzz ;;
        *) echo san ;;
    esac
}

# install_debs PACKAGE...: installs those of Debian's packages that are missing.
install_debs() {
    local missing=() p
    for p in "$@"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
    if [ ${#missing[@]} -eq 0 ]; then return; fi
    echo "installing system packages: ${missing[*]}" >&2
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
}

need_debs=()
dpkg -s libpcre2-dev >/dev/null 2>&1 || need_debs+=(libpcre2-dev)
dpkg -s libtbb-dev >/dev/null 2>&1 || need_debs+=(libtbb-dev)
dpkg -s libsimdjson-dev >/dev/null 2>&1 || need_debs+=(libsimdjson-dev)
dpkg -s pkg-config >/dev/null 2>&1 || need_debs+=(pkg-config)
dpkg -s libpugixml-dev >/dev/null 2>&1 || need_debs+=(libpugixml-dev)
# .xlsx files are zipped and unzipped with minizip, deflated with zlib and inflated with ISA-L.
dpkg -s libminizip-dev >/dev/null 2>&1 || need_debs+=(libminizip-dev)
dpkg -s zlib1g-dev >/dev/null 2>&1 || need_debs+=(zlib1g-dev)
dpkg -s libisal-dev >/dev/null 2>&1 || need_debs+=(libisal-dev)
command -v make >/dev/null 2>&1 || need_debs+=(make)
command -v ccache >/dev/null 2>&1 || need_debs+=(ccache)
command -v gcc >/dev/null 2>&1 || need_debs+=(gcc)
command -v g++ >/dev/null 2>&1 || need_debs+=(g++)
# The tests' corpus of files other programs wrote is saved by LibreOffice (tools/make_corpus.py).
[ -n "${PLEXA_NEED_SOFFICE:-}" ] && ! command -v soffice >/dev/null 2>&1 &&
    need_debs+=(libreoffice-calc-nogui)
# The fuzzing build is clang's: only it gives the coverage feedback the fuzzer reads.
[ "$(sanitize_mode)" = fuzz ] && ! command -v clang++ >/dev/null 2>&1 && need_debs+=(clang)
if [ ${#need_debs[@]} -gt 0 ]; then install_debs "${need_debs[@]}"; fi

# Every build compiles through ccache: the core is the same for every Python version, and the
# test, wheel and sanitizer builds repeat what an earlier run compiled. Paths under the checkout
# count relative to it, so that another clone (CI's) or an unpacked sdist hits the same entries.
export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER-ccache}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$ROOT} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

# A Python of 3.12 or later: $PYTHON if set, else pyenv's newest matching version, else PATH.
python_ok() { "$1" -c 'import sys; sys.exit(sys.version_info < (3, 12))' >/dev/null 2>&1; }
find_python() {
    local want=${1:-}
    if [ -n "${PYTHON:-}" ]; then
        python_ok "$PYTHON" && { echo "$PYTHON"; return; }
        echo "PYTHON=$PYTHON is not CPython 3.12 or later" >&2
        return 1
    fi
    local candidates=()
    if command -v pyenv >/dev/null 2>&1 || [ -d "${PYENV_ROOT:-$HOME/.pyenv}" ]; then
        local root
        root=$(pyenv root 2>/dev/null || echo "${PYENV_ROOT:-$HOME/.pyenv}")
        local v
        for v in $(ls -1 "$root/versions" 2>/dev/null | grep -E "^${want:-3\.[0-9]+}(\.[0-9]+)?$" | sort -rV); do
            candidates+=("$root/versions/$v/bin/python3")
        done
    fi
    candidates+=(python3.13 python3.12 python3)
    local c
    for c in "${candidates[@]}"; do
        if command -v "$c" >/dev/null 2>&1 && python_ok "$c"; then
            if [ -z "$want" ] || "$c" -c "import sys; sys.exit(f'{sys.version_info[0]}.{sys.version_info[1]}' != '$want')"; then
                command -v "$c"
                return
            fi
        fi
    done
    echo "no CPython ${want:-3.12 or later} found; set PYTHON=/path/to/python3.12" >&2
    return 1
}

# setup_venv [extras]: builds the package into .venv-X.Y (.venv-X.Y-MODE for a sanitizer build)
# and sets PY.
setup_venv() {
    local extras=${1:-}
    local base
    base=$(find_python "${PLEXA_PY_VERSION:-}")
    local ver
    ver=$("$base" -c 'import sys; print(f"{sys.version_info[0]}.{sys.version_info[1]}")')
    local mode
    mode=$(sanitize_mode)
    local venv="$ROOT/.venv-$ver${mode:+-$mode}"
    [ -x "$venv/bin/python" ] || "$base" -m venv "$venv"
    PY="$venv/bin/python"
    "$PY" -m pip install -q --disable-pip-version-check --upgrade pip >/dev/null
    local spec="$ROOT"
    [ -n "$extras" ] && spec="$ROOT[$extras]"
    local build_args=()
    [ -n "$mode" ] && build_args=(-C "build-dir=build/$mode-{wheel_tag}")
    [ "$mode" = fuzz ] && export CC=clang CXX=clang++
    "$PY" -m pip install -q --disable-pip-version-check "${build_args[@]}" "$spec"
    echo "plexa built for Python $ver in $venv" >&2
}
