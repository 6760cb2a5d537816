"""The built documentation site in a real browser: headless Chromium opens every page from disk
(file://), as a reader who downloaded the site would, and the test fails on a console error, a
request that would leave the machine, a link that leads to no page (or to no anchor on it) and a
code block wider than the content at 1280 pixels. It leaves screenshots of the home page, a guide
and the reference in the build folder for a person to look at.

Build the site first (bash scripts/docs.sh, which also installs Chromium); the browser is the
system's Chromium (PLEXA_CHROMIUM names another), driven by Playwright, which downloads none."""

from __future__ import annotations

import os
import shutil
from collections.abc import Iterator
from pathlib import Path
from typing import Any
from urllib.parse import unquote, urlsplit

import pytest

from conftest import ROOT

pytestmark = pytest.mark.slow

SITE = Path(ROOT) / "site"
WIDTH, HEIGHT = 1280, 900
# Where each screenshot comes from: (file in the build folder, page, whole page or first screen).
SCREENSHOTS = [
    ("screenshot-home.png", "index.html", True),
    ("screenshot-guide.png", "guides/reading.html", True),
    ("screenshot-reference.png", "reference/plexa.html", False),
]
LOCAL_SCHEMES = {"file", "data", "blob", "about"}
Survey = dict[str, dict[str, Any]]  # page -> what it showed

# Per page: every link's target, the ids it holds, the code blocks that scroll sideways.
SURVEY = """() => ({
    links: [...document.querySelectorAll("a[href]")].map(a => a.href),
    ids: [...document.querySelectorAll("[id]")].map(e => e.id),
    wide: [...document.querySelectorAll(".md-content pre > code")]
        .filter(c => c.scrollWidth > c.clientWidth + 1)
        .map(c => `${c.scrollWidth} px in ${c.clientWidth} px: `
                  + c.textContent.split("\\n").reduce((a, b) => (b.length > a.length ? b : a))),
})"""


def pages() -> list[Path]:
    # 404.html is served by a web server for missing paths, with links from the site's root.
    return sorted(p for p in SITE.rglob("*.html")
                  if p.name != "404.html" and "assets" not in p.relative_to(SITE).parts)


def chromium() -> str:
    path = os.environ.get("PLEXA_CHROMIUM") or shutil.which("chromium") or "/usr/bin/chromium"
    if not os.access(path, os.X_OK):
        pytest.fail(f"no Chromium at {path}: bash scripts/docs.sh installs Debian's chromium",
                    pytrace=False)
    return path


@pytest.fixture(scope="module")
def survey() -> Iterator[Survey]:
    """Visits every page once; yields what each showed (problems, links, ids, wide code)."""
    if not (SITE / "index.html").is_file():
        pytest.fail(f"no site in {SITE}: build it with bash scripts/docs.sh", pytrace=False)
    from playwright.sync_api import sync_playwright

    with sync_playwright() as pw:
        browser = pw.chromium.launch(executable_path=chromium())
        context = browser.new_context(viewport={"width": WIDTH, "height": HEIGHT})
        outside: list[str] = []

        def only_local(route: Any) -> None:
            url = route.request.url
            if urlsplit(url).scheme in LOCAL_SCHEMES:
                route.continue_()
            else:
                outside.append(url)
                route.abort()

        context.route("**/*", only_local)
        page = context.new_page()
        errors: list[str] = []
        page.on("console", lambda m: m.type == "error" and errors.append(f"console: {m.text}"))
        page.on("pageerror", lambda e: errors.append(f"uncaught: {e}"))
        # A request cut short by the next navigation fails too: only a missing file counts.
        page.on("requestfailed", lambda r: urlsplit(r.url).scheme == "file"
                and not Path(unquote(urlsplit(r.url).path)).exists()
                and errors.append(f"missing: {r.url}"))
        seen: Survey = {}
        for path in pages():
            name = path.relative_to(SITE).as_posix()
            errors.clear()
            outside.clear()
            page.goto(path.as_uri(), wait_until="load")
            page.wait_for_load_state("networkidle")
            seen[name] = {**page.evaluate(SURVEY), "errors": list(errors),
                          "outside": list(outside)}
        for shot, name, whole in SCREENSHOTS:
            page.goto((SITE / name).as_uri(), wait_until="load")
            page.screenshot(path=str(SITE / shot), full_page=whole)
        browser.close()
    yield seen


def test_every_page_loads_offline_without_errors(survey: Survey) -> None:
    assert len(survey) >= 10, sorted(survey)
    faults = {name: [*seen["errors"], *(f"left the machine: {u}" for u in seen["outside"])]
              for name, seen in survey.items()}
    assert not any(faults.values()), "\n".join(
        f"{name}: {f}" for name, found in faults.items() for f in found)


def test_every_internal_link_reaches_a_page_and_its_anchor(
    survey: Survey,
) -> None:
    broken: set[str] = set()
    for name, seen in survey.items():
        for link in seen["links"]:
            url = urlsplit(link)
            if url.scheme != "file":
                continue
            target = Path(unquote(url.path))
            if not target.is_file():
                broken.add(f"{name}: {link} is no page")
                continue
            key = target.relative_to(SITE).as_posix() if target.is_relative_to(SITE) else ""
            if url.fragment and key in survey and unquote(url.fragment) not in survey[key]["ids"]:
                broken.add(f"{name}: {link} has no such anchor")
    assert not broken, "\n".join(sorted(broken))


def test_code_blocks_fit_the_content_at_1280_pixels(
    survey: Survey,
) -> None:
    wide = [f"{name}: {w}" for name, seen in survey.items() for w in seen["wide"]]
    assert not wide, "\n".join(wide)


def test_screenshots_are_in_the_build_folder(survey: Survey) -> None:
    for shot, _, _ in SCREENSHOTS:
        assert (SITE / shot).stat().st_size > 10_000, shot
