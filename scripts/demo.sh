#!/usr/bin/env bash
# Sets up everything a fresh machine needs, then runs the demo.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
setup_venv
cd "$ROOT"
"$PY" examples/demo.py
