"""The repaired binary wheel, installed as a user installs it: into a fresh virtual environment
outside the checkout, where it must work and load its own PCRE2, oneTBB, pugixml, minizip and
simdjson, not the system's.

Needs a built wheel named by PLEXA_WHEEL; scripts/wheel.sh builds one and runs the suite with it
set. Skipped otherwise.
"""

from __future__ import annotations

import json
import os
import re
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

import pytest

WHEEL = os.environ.get("PLEXA_WHEEL")
SMOKE = Path(__file__).with_name("wheel_smoke.py")

pytestmark = pytest.mark.skipif(
    not WHEEL, reason="PLEXA_WHEEL is not set: scripts/wheel.sh builds a wheel and runs this"
)

# What the manylinux policy lets a wheel take from the host; anything else must ship inside it.
HOST_LIBRARIES = {
    "libc.so.6",
    "libm.so.6",
    "libdl.so.2",
    "librt.so.1",
    "libpthread.so.0",
    "libgcc_s.so.1",
    "libstdc++.so.6",
    "libz.so.1",
}

# Libraries the extension links that the policy does not allow, which must come from the wheel:
# PCRE2 and oneTBB, the .xlsx reader's pugixml, minizip (the archive, read and written) and ISA-L
# (its inflate), and simdjson, which reads the export back (Book.from_json). zlib is the host's.
BUNDLED = ("libtbb", "libpcre2-8", "libpugixml", "libminizip", "libisal", "libsimdjson")


def is_host_library(name: str) -> bool:
    return name in HOST_LIBRARIES or name.startswith(("ld-linux", "linux-vdso"))


def run(*args: str | Path, cwd: Path) -> str:
    # The caller's Python path settings must not reach the child: it sees the fresh venv alone.
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONHOME")}
    done = subprocess.run(
        [str(a) for a in args],
        check=False,
        cwd=cwd,
        env=env,
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert done.returncode == 0, f"{args} failed:\n{done.stdout}\n{done.stderr}"
    return done.stdout


@dataclass(frozen=True)
class Installed:
    wheel: Path
    venv: Path
    extension: Path
    libs: Path  # the wheel's own library folder, site-packages/plexa.libs
    mapped: list[Path]  # the shared libraries mapped by the process after the smoke run


@pytest.fixture(scope="module")
def installed(tmp_path_factory: pytest.TempPathFactory) -> Installed:
    assert WHEEL is not None
    wheel = Path(WHEEL).resolve()
    root = tmp_path_factory.mktemp("wheel")
    run(sys.executable, "-m", "venv", root / "venv", cwd=root)
    python = root / "venv" / "bin" / "python"
    # The wheel needs nothing from an index: plexa has no run-time dependencies.
    run(python, "-m", "pip", "install", "-q", "--no-index", wheel, cwd=root)
    smoke = json.loads(run(python, SMOKE, cwd=root))
    extension = Path(smoke["extension"]).resolve()
    mapped = [Path(p).resolve() for p in smoke["libraries"]]
    return Installed(
        wheel, root / "venv", extension, extension.parent.parent / "plexa.libs", mapped
    )


def ldd(path: Path) -> dict[str, str | None]:
    """Each library the dynamic loader loads for `path`, with the file it found (None if none)."""
    found: dict[str, str | None] = {}
    out = subprocess.run(["ldd", str(path)], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        if m := re.match(r"\s*(\S+) => (.+?)(?: \(0x[0-9a-f]+\))?$", line):
            found[m[1]] = None if m[2] == "not found" else m[2]
        elif m := re.match(r"\s*(\S+) \(0x[0-9a-f]+\)$", line):
            found[Path(m[1]).name] = m[1]
    return found


def test_wheel_carries_a_manylinux_tag(installed: Installed) -> None:
    import plexa

    tag = f"cp{sys.version_info[0]}{sys.version_info[1]}"
    pattern = rf"plexa-{re.escape(plexa.__version__)}-{tag}-{tag}-manylinux_[\w.]+\.whl"
    assert re.fullmatch(pattern, installed.wheel.name)


def test_runs_from_the_fresh_environment(installed: Installed) -> None:
    assert installed.extension.is_relative_to(installed.venv.resolve())


def test_extension_resolves_its_libraries_from_the_wheel(installed: Installed) -> None:
    shipped = {n: p for n, p in ldd(installed.extension).items() if not is_host_library(n)}
    for library in BUNDLED:
        assert any(name.startswith(library) for name in shipped), shipped
    outside = {
        n: p for n, p in shipped.items() if p is None or Path(p).resolve().parent != installed.libs
    }
    assert outside == {}


def test_process_maps_only_the_bundled_copies(installed: Installed) -> None:
    ours = [p for p in installed.mapped if p.name.startswith(BUNDLED)]
    for library in BUNDLED:
        assert any(p.name.startswith(library) for p in ours), installed.mapped
    assert [p for p in ours if p.parent != installed.libs] == []
