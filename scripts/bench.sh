#!/usr/bin/env bash
# Builds the package into the project venv, installs the benchmark peers and runs the
# side-by-side benchmarks; arguments go to benchmarks/run.py (e.g. --cells 100000, --only build).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
setup_venv
"$PY" -m pip install -q --disable-pip-version-check -r "$ROOT/benchmarks/requirements.txt"
cd "$ROOT"
"$PY" benchmarks/run.py "$@"
