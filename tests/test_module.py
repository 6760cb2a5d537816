"""The extension module as Python sees it: imports, module attributes, registration order,
the class objects and what they allow, and the registered callables with their signatures."""

from __future__ import annotations

import copy
import importlib
import inspect
import pickle
import sys
import textwrap
import weakref
from pathlib import Path

import pytest

import plexa
import plexa._plexa
import plexa.readable
from plexa import Book, Service
from plexa.readable import Finder

from conftest import run_python

_plexa = sys.modules["plexa._plexa"]
readable = _plexa.readable

MODULE_ALL = [
    "__version__",
    "Service",
    "Book",
    "Sheet",
    "Cell",
    "Comment",
    "version",
    "column_number_to_letter",
    "get_letter_coordinate",
    "DEFAULT_ROW_HEIGHT",
    "DEFAULT_COLUMN_WIDTH",
    "readable",
]

# Each search function with its parameters, in registration order.
READABLE_FUNCTIONS = [
    ("create_finder", "sheets"),
    ("find_cell_by_coords", "row, col, cells"),
    ("find_value_by_coords", "row, col, cells"),
    ("find_cell_by_regex", "regex, cells"),
    ("find_cell_by_str", "value, cells"),
    ("find_cell_by_letter", "letter, cells"),
    ("find_cells_by_regex", "regex, cells"),
    ("find_cells_by_str", "value, cells"),
    ("find_cells_for_rows_by_regex", "regex, col_stop, cells"),
    ("find_cells_for_cols_by_regex", "regex, row_stop, cells"),
    ("find_cells_multi_regex", "before_regex, after_regex, cells"),
    ("find_cells_between_regex", "before_regex, after_regex, cells"),
    ("find_cells_range_rows", "start_row, end_row, cells"),
    ("find_cells_range_cols", "start_col, end_col, cells"),
    ("find_values_by_col_rows", "col, rows, cells"),
    ("find_values_by_row_cols", "row, cols, cells"),
]

READABLE_ALL = ["Finder", "ReadableSheet", "ReadableCell"] + [n for n, _ in READABLE_FUNCTIONS]

VERSION_DOC = (
    "Returns the version of the underlying vorlane library.\n"
    "\n"
    "Returns\n"
    "-------\n"
    "version : str\n"
    "  The version of the underlying vorlane library.\n"
)


# ---- imports and module attributes ----------------------------------------------------------


def test_extension_is_plexa_slash_plexa_named_underscore_plexa() -> None:
    assert Path(_plexa.__file__).parent == Path(plexa.__file__).parent
    assert Path(_plexa.__file__).name.startswith("_plexa.")
    assert _plexa.__name__ == "_plexa"
    assert not _plexa.__doc__
    assert plexa._plexa is _plexa  # bound on the package, so `import plexa._plexa` is usable
    # The package re-exports the classes; the objects are the extension's own.
    assert plexa.Book is Book is _plexa.Book
    assert plexa.Service is Service is _plexa.Service


def test_module_all_in_registration_order() -> None:
    assert _plexa.__all__ == MODULE_ALL
    assert all(hasattr(_plexa, name) for name in MODULE_ALL)


def test_readable_submodule() -> None:
    assert readable.__name__ == "readable"
    assert readable.__all__ == READABLE_ALL
    assert all(hasattr(readable, name) for name in READABLE_ALL)
    assert sys.modules["plexa.readable"] is readable
    assert plexa.readable is readable
    assert Finder is readable.Finder


def test_version() -> None:
    assert _plexa.__version__ == "0.12.3"
    assert _plexa.version() == "0.12.3"
    assert _plexa.version() == _plexa.__version__
    assert _plexa.version.__doc__ == VERSION_DOC


def test_function_docs() -> None:
    assert _plexa.column_number_to_letter.__doc__ == "Преобразование номера колонки в букву."
    assert _plexa.get_letter_coordinate.__doc__ == "Преобразование номера колонки в координату."


@pytest.mark.parametrize(
    ("name", "value"), [("DEFAULT_ROW_HEIGHT", 20.0), ("DEFAULT_COLUMN_WIDTH", 22.5)]
)
def test_default_size_constants_are_floats(name: str, value: float) -> None:
    constant = getattr(_plexa, name)
    assert type(constant) is float
    assert constant == value


def test_reimport_returns_the_same_module() -> None:
    assert importlib.import_module("plexa._plexa") is _plexa
    assert importlib.import_module("plexa.readable") is readable


def test_reimport_after_removal_from_module_table_returns_the_same_module() -> None:
    result = run_python(
        """
        import importlib, sys
        import plexa
        first = sys.modules["plexa._plexa"]
        sub = first.readable
        for key in ("plexa._plexa", "_plexa"):
            sys.modules.pop(key, None)
        again = importlib.import_module("plexa._plexa")
        assert again is first, (again, first)
        assert again.readable is sub
        assert sys.modules["plexa._plexa"] is first
        assert sys.modules["plexa.readable"] is sub
        assert again.__all__ == first.__all__ and len(again.__all__) == 12
        # And once more after the whole package is gone from the table.
        for key in [k for k in sys.modules if k == "plexa" or k.startswith("plexa.")]:
            del sys.modules[key]
        import plexa as fresh
        assert fresh is not plexa
        assert fresh.Book is first.Book
        assert sys.modules["plexa._plexa"] is first
        print("ok")
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"


def test_reimport_of_the_whole_package_restores_the_readable_submodule() -> None:
    result = run_python(
        """
        import sys
        import plexa, plexa.readable
        first = sys.modules["plexa._plexa"]
        for key in ("plexa", "plexa._plexa", "plexa.readable"):
            del sys.modules[key]
        import plexa.readable
        from plexa.readable import Finder
        assert sys.modules["plexa.readable"] is first.readable
        assert Finder is first.readable.Finder
        print("ok")
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"


@pytest.mark.skipif(
    sys.version_info[:3] == (3, 13, 0),
    reason="3.13.0 itself crashes when a dictionary cannot grow while a type is made",
)
def test_a_failed_initialisation_leaves_nothing_behind() -> None:
    # Every allocation of the module's initialisation is made to fail in turn, until one attempt
    # gets through; each failure must surface as an exception, and the module finally built must
    # be whole, with classes that work.
    result = run_python(
        f"""
        import _imp, importlib.machinery, importlib.util, os, sys
        import _testcapi

        # The extension's file, found without importing it.
        package = importlib.util.find_spec("plexa").submodule_search_locations[0]
        path = next(os.path.join(package, "_plexa" + suffix)
                    for suffix in importlib.machinery.EXTENSION_SUFFIXES
                    if os.path.exists(os.path.join(package, "_plexa" + suffix)))
        spec = importlib.util.spec_from_file_location("plexa._plexa", path)
        for n in range(10_000):
            _testcapi.set_nomemory(n, n + 1)
            try:
                _imp.create_dynamic(spec)
            except SystemError:
                raise  # a failure that did not set its exception
            except MemoryError:
                pass
            else:
                break
            finally:
                _testcapi.remove_mem_hooks()
        assert n > 50, n  # the sweep went through the whole initialisation
        import plexa
        from plexa import readable
        assert plexa._plexa.__all__ == {MODULE_ALL!r}
        assert readable.__all__ == {READABLE_ALL!r}
        assert sys.modules["plexa.readable"] is readable
        book = plexa.Book()
        sheet = book.add_sheet("s")
        sheet.add_comment(1, 1, "t", "a")
        assert sheet.cell(1, 1, "5").value == "5"
        assert type(sheet.comments[0]).__name__ == "Comment"
        assert plexa.Service(None)._sheets == []
        print("ok")
        """,
        timeout=300,
    )
    assert result.returncode == 0, result.stderr[-3000:]
    assert result.stdout.strip() == "ok"


def test_a_subinterpreter_importing_first_does_not_lock_out_the_main_one(tmp_path: Path) -> None:
    api_name, create = _subinterpreter_api()
    script = "import plexa"
    result = run_python(
        f"""
        import sys
        import {api_name} as api
        interp = {create}
        try:
            api.run_string(interp, {script!r})
        except Exception:
            pass
        api.destroy(interp)
        import plexa
        print(plexa.Book().to_json())
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == '{"sheets":[]}'


def _subinterpreter_api() -> tuple[str, str]:
    try:
        import _interpreters  # noqa: F401  (3.13+)

        return "_interpreters", "api.create('legacy')"
    except ImportError:
        try:
            import _xxsubinterpreters  # noqa: F401  (3.12)

            return "_xxsubinterpreters", "api.create(isolated=False)"
        except ImportError:
            pytest.skip("this Python offers no subinterpreter API to test with")


def test_import_in_a_subinterpreter_is_refused(tmp_path: Path) -> None:
    # A legacy-style subinterpreter lets the interpreter hand the extension's init function a
    # second interpreter; the module must refuse it rather than share its objects.
    api_name, create = _subinterpreter_api()
    out = tmp_path / "result.txt"
    script = f"""
        import sys
        sys.path[:] = {sys.path!r}
        try:
            import plexa
        except ImportError as e:
            result = "ImportError: " + str(e)
        except BaseException as e:
            result = "other: " + repr(e)
        else:
            result = "imported"
        with open({str(out)!r}, "w") as f:
            f.write(result)
    """
    result = run_python(
        f"""
        import plexa
        import {api_name} as api
        interp = {create}
        api.run_string(interp, {textwrap.dedent(script)!r})
        api.destroy(interp)
        print("main still works:", plexa.Book().to_json() is not None)
        """
    )
    assert result.returncode == 0, result.stderr
    text = out.read_text()
    assert text.startswith("ImportError: "), text
    assert "subinterpreter" in text
    assert "main still works: True" in result.stdout


# ---- classes --------------------------------------------------------------------------------

# (class, module, text signature of the constructor or None)
CLASSES = [
    (_plexa.Service, "plexa", "(conn_db)"),
    (_plexa.Book, "plexa", "()"),
    (_plexa.Sheet, "plexa", None),
    (_plexa.Cell, "plexa", None),
    (_plexa.Comment, "plexa", None),
    (readable.Finder, "plexa.readable", "(sheets)"),
    (readable.ReadableSheet, "plexa.readable", None),
    (readable.ReadableCell, "plexa.readable", None),
]


@pytest.mark.parametrize(
    ("cls", "module", "signature"), CLASSES, ids=lambda v: getattr(v, "__name__", None)
)
def test_class_identity(cls: type, module: str, signature: str | None) -> None:
    name = cls.__name__
    assert cls.__module__ == module
    assert cls.__qualname__ == name
    assert repr(cls) == f"<class '{module}.{name}'>"
    assert cls.__text_signature__ == signature
    if signature is not None:
        assert str(inspect.signature(cls)) == signature
    assert not cls.__doc__  # nothing beyond the constructor's signature
    # No per-instance dictionary and no weak-reference slot.
    assert cls.__dictoffset__ == 0
    assert cls.__weakrefoffset__ == 0


@pytest.mark.parametrize(
    ("cls", "module", "signature"), CLASSES, ids=lambda v: getattr(v, "__name__", None)
)
def test_only_service_can_be_subclassed(cls: type, module: str, signature: str | None) -> None:
    if cls is _plexa.Service:
        sub = type("Monthly", (cls,), {})
        assert isinstance(sub(None), cls)
    else:
        with pytest.raises(TypeError, match="not an acceptable base type"):
            type("Derived", (cls,), {})


@pytest.mark.parametrize(
    "cls",
    [_plexa.Sheet, _plexa.Cell, _plexa.Comment, readable.ReadableSheet, readable.ReadableCell],
    ids=lambda c: c.__name__,
)
def test_classes_without_constructor_cannot_be_called(cls: type) -> None:
    with pytest.raises(
        TypeError, match=f"cannot create '{cls.__module__}.{cls.__name__}' instances"
    ):
        cls()
    with pytest.raises(TypeError):
        cls.__new__(cls)


def test_book_constructor() -> None:
    book = Book()
    assert type(book) is Book
    assert book.sheets == []
    with pytest.raises(TypeError) as info:
        Book(1)
    assert str(info.value) == "Book.__new__() takes 0 positional arguments but 1 was given"


def _instances() -> list[object]:
    book = Book()
    sheet = book.add_sheet("s")
    sheet.add_comment(1, 1, "text", "author")
    return [book, Service(None), sheet, sheet.cell(1, 1, "v"), sheet.comments[0]]


@pytest.mark.parametrize("obj", _instances(), ids=lambda o: type(o).__name__)
def test_instances_have_no_dict_and_no_weakref(obj: object) -> None:
    with pytest.raises(AttributeError):
        obj.undefined_attribute = 1  # type: ignore[attr-defined]
    assert not hasattr(obj, "__dict__")
    with pytest.raises(TypeError):
        weakref.ref(obj)


def test_service_subclass_instances_get_dict_and_weakref() -> None:
    class Monthly(Service):
        pass

    report = Monthly("conn")
    report.extra = 5
    assert report.__dict__ == {"extra": 5}
    ref = weakref.ref(report)
    assert ref() is report
    assert report._conn_db == "conn"
    del report
    assert ref() is None


# A Book pickles as its JSON document (tests/test_json_roundtrip.py); the handles cannot.
@pytest.mark.parametrize(
    "obj", [o for o in _instances() if type(o) is not Book], ids=lambda o: type(o).__name__
)
def test_instances_refuse_pickling_and_copying(obj: object) -> None:
    # A pickle that could not be loaded back would be a failure reported as success.
    name = type(obj).__name__
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        with pytest.raises(TypeError, match=f"cannot pickle 'plexa.{name}' object"):
            pickle.dumps(obj, protocol)
    for copier in (copy.copy, copy.deepcopy):
        with pytest.raises(TypeError, match=f"cannot pickle 'plexa.{name}' object"):
            copier(obj)


def test_handles_compare_and_hash_by_identity() -> None:
    # Two handles on one record are still two objects: no class defines comparison or hashing.
    book = Book()
    book.add_sheet("s")
    a, b = book.sheets[0], book.sheets[0]
    assert a == a and a != b
    assert hash(a) == object.__hash__(a)
    assert len({a, b}) == 2
    cell_a, cell_b = a.cell(1, 1), a.cell(1, 1)
    assert cell_a != cell_b
    for obj in (book, a, cell_a):
        with pytest.raises(TypeError):
            len(obj)  # type: ignore[arg-type]
        with pytest.raises(TypeError):
            iter(obj)  # type: ignore[call-overload]


# ---- registered callables -------------------------------------------------------------------


@pytest.mark.parametrize(
    ("name", "params"),
    [("version", ""), ("column_number_to_letter", "col"), ("get_letter_coordinate", "row, col")],
)
def test_module_functions(name: str, params: str) -> None:
    fn = getattr(_plexa, name)
    assert fn.__module__ == "_plexa"
    assert fn.__name__ == fn.__qualname__ == name
    assert fn.__self__ is _plexa
    assert fn.__text_signature__ == f"({params})"
    assert str(inspect.signature(fn)) == f"({params})"


@pytest.mark.parametrize(
    ("name", "params"), READABLE_FUNCTIONS, ids=[n for n, _ in READABLE_FUNCTIONS]
)
def test_readable_functions_are_registered(name: str, params: str) -> None:
    fn = getattr(readable, name)
    assert fn.__module__ == "readable"
    assert fn.__name__ == name
    assert fn.__self__ is readable
    assert fn.__text_signature__ == f"({params})"
    parameters = inspect.signature(fn).parameters.values()
    assert all(p.kind is p.POSITIONAL_OR_KEYWORD and p.default is p.empty for p in parameters)
    assert not fn.__doc__


# The Sheet members whose behaviour comes with later work: names and parameters only.
SHEET_PENDING = [
    ("delete_rows", "idx, amount"),
    ("delete_cols", "idx, amount"),
    ("find_cell_by_str", "value"),
    ("find_cells_by_str", "value"),
    ("find_cell_by_regex", "regex"),
    ("find_cells_by_regex", "regex"),
    ("find_cell_by_letter", "letter"),
    ("find_value_by_coords", "row, col"),
    ("find_cells_range_cols", "start_col, end_col"),
    ("find_cells_range_rows", "start_row, end_row"),
    ("find_cells_multi_regex", "before_regex, after_regex"),
    ("find_cells_between_regex", "before_regex, after_regex"),
    ("find_cells_for_cols_by_regex", "regex, row_stop"),
    ("find_cells_for_rows_by_regex", "regex, col_stop"),
]


@pytest.mark.parametrize(("name", "params"), SHEET_PENDING, ids=[n for n, _ in SHEET_PENDING])
def test_sheet_search_and_delete_methods_are_registered(name: str, params: str) -> None:
    method = getattr(_plexa.Sheet, name)
    assert method.__name__ == name
    assert method.__qualname__ == f"Sheet.{name}"
    assert method.__text_signature__ == f"($self, {params})"
    assert str(inspect.signature(method)) == f"(self, /, {params})"


@pytest.mark.parametrize(
    "name", ["find_cell_by_coords", "find_values_by_col_rows", "find_values_by_row_cols"]
)
def test_sheet_lacks_the_list_only_searches(name: str) -> None:
    assert not hasattr(_plexa.Sheet, name)
