"""Every public member of the stubs has a docstring: editors show them on hover, and the API
reference of the documentation site is rendered from them."""

from __future__ import annotations

import ast
from pathlib import Path

import pytest

from conftest import ROOT

STUBS = sorted((Path(ROOT) / "python" / "plexa").glob("*.pyi"))


def is_setter(node: ast.FunctionDef) -> bool:
    """`@name.setter` shares the docstring of its property."""
    return any(isinstance(d, ast.Attribute) and d.attr in {"setter", "deleter"}
               for d in node.decorator_list)


def undocumented(tree: ast.Module) -> list[str]:
    """Names of the public module members, classes and class members without a docstring.

    Private module-level helpers (a leading underscore) are skipped; inside a public class every
    member counts, since `Service` offers its sheet operations under underscore names."""
    missing = [] if ast.get_docstring(tree) else ["<module>"]

    def walk(body: list[ast.stmt], owner: str | None) -> None:
        for i, node in enumerate(body):
            if isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
                name = node.target.id
                following = body[i + 1] if i + 1 < len(body) else None
                documented = (isinstance(following, ast.Expr)
                              and isinstance(following.value, ast.Constant)
                              and isinstance(following.value.value, str))
                if owner is None and not name.startswith("_") or name == "__version__":
                    if not documented:
                        missing.append(name)
            elif isinstance(node, (ast.FunctionDef, ast.ClassDef)):
                if owner is None and node.name.startswith("_"):
                    continue
                if isinstance(node, ast.FunctionDef) and is_setter(node):
                    continue
                qualified = f"{owner}.{node.name}" if owner else node.name
                if not ast.get_docstring(node):
                    missing.append(qualified)
                if isinstance(node, ast.ClassDef):
                    walk(node.body, qualified)

    walk(tree.body, None)
    return missing


@pytest.mark.parametrize("stub", STUBS, ids=lambda p: p.name)
def test_every_public_member_is_documented(stub: Path) -> None:
    missing = undocumented(ast.parse(stub.read_text(), filename=str(stub)))
    assert not missing, f"{stub.name}: no docstring for {', '.join(missing)}"


def test_the_walk_finds_what_is_missing() -> None:
    source = '''"""Module."""
X: int
"""Documented."""
Y: int
_Z: int
def f() -> None: ...
def _g() -> None: ...
class C:
    """Documented."""
    @property
    def p(self) -> int:
        """Documented."""
    @p.setter
    def p(self, val: int) -> None: ...
    def _m(self) -> None: ...
'''
    assert undocumented(ast.parse(source)) == ["Y", "f", "C._m"]
