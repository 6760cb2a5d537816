#!/usr/bin/env bash
# Builds the package into the project venv, installs the benchmark peers and runs the
# side-by-side benchmarks; arguments go to benchmarks/run.py (e.g. --cells 100000, --only build).
#   bash scripts/bench.sh --charts [run.py args]   the same run, kept as docs/performance/run.json,
#                                                  then its charts drawn beside it as PNGs
#                                                  (benchmarks/charts.py)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
charts=""
if [ "${1:-}" = --charts ]; then
    shift
    charts="$ROOT/docs/performance/run.json"
fi
# The speed peer of the save benchmark: a C loop over Debian's libxlsxwriter (benchmarks only).
if ! dpkg -s libxlsxwriter-dev >/dev/null 2>&1; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO=sudo
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq libxlsxwriter-dev >/dev/null
fi
setup_venv
"$PY" -m pip install -q --disable-pip-version-check -r "$ROOT/benchmarks/requirements.txt"
cd "$ROOT"
if [ -n "$charts" ]; then
    "$PY" benchmarks/run.py --json "$charts" "$@"
    "$PY" benchmarks/charts.py "$charts"
else
    "$PY" benchmarks/run.py "$@"
fi
