#!/usr/bin/env bash
# Builds the documentation site into site/ with MkDocs in strict mode, so that a broken link, a
# missing snippet or an API reference that does not resolve fails the build. The API reference is
# read from the package's stubs (python/plexa/*.pyi) without importing the extension, so the site
# needs no build of it: its own venv (.venv-docs) holds pyproject.toml's `docs` extra alone.
# It also installs Debian's Chromium, in which tests/test_site.py opens the built pages.
# Arguments go to `mkdocs build`.
#   PLEXA_PY_VERSION=3.13 bash scripts/docs.sh
#   PLEXA_PY_VERSION=3.13 bash scripts/test.sh --run-slow tests/test_site.py   then, in Chromium
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_debs chromium
base=$(find_python "${PLEXA_PY_VERSION:-}")
venv="$ROOT/.venv-docs"
[ -x "$venv/bin/python" ] || "$base" -m venv "$venv"
mapfile -t deps < <("$venv/bin/python" -c '
import sys, tomllib
with open(sys.argv[1], "rb") as f:
    print("\n".join(tomllib.load(f)["project"]["optional-dependencies"]["docs"]))
' "$ROOT/pyproject.toml")
"$venv/bin/python" -m pip install -q --disable-pip-version-check "${deps[@]}"
cd "$ROOT"
NO_MKDOCS_2_WARNING=1 "$venv/bin/python" -m mkdocs build --strict --site-dir "$ROOT/site" "$@"
