"""Service, the base class of report services: construction, the connection it keeps (and how the
garbage collector sees it), the sheet operations it shares with Book, the two hooks, and repr."""

from __future__ import annotations

import gc
import inspect
import json
import subprocess
import sys
import textwrap
import weakref
from collections.abc import Callable
from typing import Any, Self

import pytest
from plexa import Book, Service, Sheet


class Monthly(Service):
    pass


class Outer:
    class Inner(Service):
        pass


class Periodic(Service):
    """A service whose constructor takes more than the connection."""

    period: int
    initialised: bool

    def __new__(cls, conn_db: object, period: int) -> Self:
        self = super().__new__(cls, conn_db)
        self.period = period
        return self

    def __init__(self, conn_db: object, period: int) -> None:
        self.initialised = True


class Conn:
    """A connection object that can point back at its service."""

    service: object = None


# ---- construction ---------------------------------------------------------------------------


def test_keeps_the_connection_object_itself() -> None:
    conn = Conn()
    assert Service(conn)._conn_db is conn
    assert Service(conn_db=conn)._conn_db is conn
    assert Service(None)._conn_db is None
    assert Monthly(conn)._conn_db is conn


@pytest.mark.parametrize(
    ("cls", "args", "kwargs", "message"),
    [
        (Service, (), {}, "Service.__new__() missing 1 required positional argument: 'conn_db'"),
        (Service, (1, 2), {}, "Service.__new__() takes 1 positional arguments but 2 were given"),
        (Service, (1,), {"x": 2}, "Service.__new__() got an unexpected keyword argument 'x'"),
        (
            Service,
            (1,),
            {"conn_db": 2},
            "Service.__new__() got multiple values for argument 'conn_db'",
        ),
        (Monthly, (), {}, "Service.__new__() missing 1 required positional argument: 'conn_db'"),
        (Monthly, (1, 2), {}, "Service.__new__() takes 1 positional arguments but 2 were given"),
        (
            Monthly,
            (1,),
            {"period": 2},
            "Service.__new__() got an unexpected keyword argument 'period'",
        ),
    ],
)
def test_construction_errors(
    cls: type[Service], args: tuple[Any, ...], kwargs: dict[str, Any], message: str
) -> None:
    with pytest.raises(TypeError) as info:
        cls(*args, **kwargs)
    assert str(info.value) == message


def test_subclass_instances_are_of_the_subclass() -> None:
    m = Monthly(None)
    assert type(m) is Monthly and isinstance(m, Service)
    conn = Conn()
    p = Periodic(conn, 3)
    assert type(p) is Periodic
    assert (p._conn_db, p.period, p.initialised) == (conn, 3, True)
    assert p._sheets == []


def test_attributes_and_weak_references() -> None:
    base = Service(None)
    with pytest.raises(AttributeError):
        base.extra = 1  # type: ignore[attr-defined]
    with pytest.raises(TypeError):
        weakref.ref(base)
    sub = Monthly(None)
    sub.extra = 1  # type: ignore[attr-defined]
    assert sub.__dict__ == {"extra": 1}
    assert weakref.ref(sub)() is sub
    # The connection and the sheets are reachable only through their read-only members.
    for name in ("_conn_db", "_sheets"):
        with pytest.raises(AttributeError):
            setattr(sub, name, 1)
        with pytest.raises(AttributeError):
            delattr(sub, name)


@pytest.mark.parametrize(
    ("name", "signature"),
    [
        ("_add_sheet", "(name, sheet_state='visible')"),
        ("_copy_sheet", "(sheet)"),
        ("_get_sheet_name", "(name)"),
        ("_get_sheet_index", "(idx)"),
        ("to_json", "()"),
        ("to_dict", "()"),
        ("summary_0", "(sheets, /, **kwargs)"),
        ("_fmt_0", "(**kwargs)"),
    ],
)
def test_signatures(name: str, signature: str) -> None:
    assert str(inspect.signature(Service)) == "(conn_db)"
    assert str(inspect.signature(getattr(Monthly(None), name))) == signature


# ---- the connection and the garbage collector -----------------------------------------------


def test_connection_reference_released_with_the_service() -> None:
    conn = Conn()
    before = sys.getrefcount(conn)
    for cls in (Service, Monthly):
        service = cls(conn)
        assert sys.getrefcount(conn) == before + 1
        del service
        assert sys.getrefcount(conn) == before


@pytest.mark.parametrize("cls", [Service, Monthly])
def test_connection_is_visible_to_the_collector(cls: type[Service]) -> None:
    conn = Conn()
    service = cls(conn)
    assert gc.is_tracked(service)
    assert any(r is conn for r in gc.get_referents(service))


@pytest.mark.parametrize("cls", [Service, Monthly])
def test_cycle_through_the_connection_is_collected(cls: type[Service]) -> None:
    conn = Conn()
    service = cls(conn)
    conn.service = service
    conn_ref = weakref.ref(conn)
    service_ref = weakref.ref(service) if cls is Monthly else None
    sheet = service._add_sheet("kept")
    del conn, service
    gc.collect()
    assert conn_ref() is None
    if service_ref is not None:
        assert service_ref() is None
    # A sheet handed out earlier outlives its service.
    sheet.cell(1, 1, "still usable")
    assert sheet.name == "kept"


def test_long_chain_of_services_is_freed_without_exhausting_the_stack() -> None:
    # Each service holds the previous one as its connection; freeing the head must not recurse
    # once per link. A 4 MiB thread stack holds the interpreter's bounded nesting of deallocations
    # but not one frame per link.
    code = textwrap.dedent(
        """
        import sys, threading
        from plexa import Service

        class Sub(Service):
            pass

        def run():
            for cls in (Service, Sub):
                head = None
                for _ in range(200_000):
                    head = cls(head)
                del head
            print("freed")

        threading.stack_size(4 * 1024 * 1024)
        t = threading.Thread(target=run)
        t.start()
        t.join()
        """
    )
    result = subprocess.run(
        [sys.executable, "-c", code], capture_output=True, text=True, check=False
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout == "freed\n"


# ---- sheet operations mirror Book -----------------------------------------------------------


def build_three_sheets(
    add: Callable[..., Sheet],
    copy: Callable[[Sheet], Sheet],
    by_name: Callable[[str], Sheet | None],
    by_index: Callable[[int], Sheet | None],
    listing: Callable[[], list[Sheet]],
) -> None:
    first = add("A")
    first.cell(1, 1, "x")
    add("B", sheet_state="hidden")
    assert copy(first).name == "Sheet 3"
    found = by_name("B")
    assert found is not None and found.sheet_state == "hidden"
    assert by_name("b") is None
    third = by_index(2)
    assert third is not None and third.name == "Sheet 3"
    assert by_index(3) is None and by_index(-1) is None
    assert [s.name for s in listing()] == ["A", "B", "Sheet 3"]


def test_sheet_operations_mirror_book() -> None:
    book, service = Book(), Service(None)
    build_three_sheets(
        book.add_sheet,
        book.copy_sheet,
        book.get_sheet_name,
        book.get_sheet_index,
        lambda: book.sheets,
    )
    build_three_sheets(
        service._add_sheet,
        service._copy_sheet,
        service._get_sheet_name,
        service._get_sheet_index,
        lambda: service._sheets,
    )
    assert service.to_json() == book.to_json()
    assert [s["name"] for s in json.loads(service.to_json())["sheets"]] == ["A", "B", "Sheet 3"]


def test_copy_between_book_and_service() -> None:
    book, service = Book(), Monthly(None)
    source = book.add_sheet("Src")
    source.cell(2, 2, "5")
    service._add_sheet("Own")
    copied = service._copy_sheet(source)
    assert copied.name == "Sheet 2"
    assert service.to_dict()["sheets"][1]["cells"][0]["value"] == 5


@pytest.mark.parametrize(
    ("call", "error", "message"),
    [
        (
            lambda s: s._add_sheet(5),
            TypeError,
            "argument 'name': 'int' object cannot be cast as 'str'",
        ),
        (
            lambda s: s._add_sheet("A", None),
            TypeError,
            "argument 'sheet_state': 'NoneType' object cannot be cast as 'str'",
        ),
        (
            lambda s: s._add_sheet(),
            TypeError,
            "Service._add_sheet() missing 1 required positional argument: 'name'",
        ),
        (
            lambda s: s._add_sheet("a", "b", "c"),
            TypeError,
            "Service._add_sheet() takes from 1 to 2 positional arguments but 3 were given",
        ),
        (
            lambda s: s._copy_sheet(Book()),
            TypeError,
            "argument 'sheet': 'Book' object cannot be cast as 'Sheet'",
        ),
        (
            lambda s: s._get_sheet_name(name=1),
            TypeError,
            "argument 'name': 'int' object cannot be cast as 'str'",
        ),
        (
            lambda s: s._get_sheet_index("0"),
            TypeError,
            "argument 'idx': 'str' object cannot be interpreted as an integer",
        ),
        (
            lambda s: s._get_sheet_index(2**31),
            OverflowError,
            "out of range integral type conversion attempted",
        ),
        (
            lambda s: s._get_sheet_index(idx=0, x=1),
            TypeError,
            "Service._get_sheet_index() got an unexpected keyword argument 'x'",
        ),
    ],
)
def test_sheet_operation_errors(call: Any, error: type[Exception], message: str) -> None:
    service = Service(None)
    with pytest.raises(error) as info:
        call(service)
    assert str(info.value) == message
    assert service._sheets == []


# ---- the hooks ------------------------------------------------------------------------------


class ListSub(list):  # type: ignore[type-arg]
    pass


@pytest.mark.parametrize(
    ("args", "kwargs", "error", "message"),
    [
        (([],), {}, NotImplementedError, "Method 'summary_0' is not implemented"),
        ((ListSub(),), {}, NotImplementedError, "Method 'summary_0' is not implemented"),
        (
            ([1],),
            {"month": 3, "sheets": 1},
            NotImplementedError,
            "Method 'summary_0' is not implemented",
        ),
        (((),), {}, TypeError, "argument 'sheets': 'tuple' object cannot be cast as 'list'"),
        (
            (None,),
            {"x": 1},
            TypeError,
            "argument 'sheets': 'NoneType' object cannot be cast as 'list'",
        ),
        (
            (),
            {"sheets": []},
            TypeError,
            "Service.summary_0() missing 1 required positional argument: 'sheets'",
        ),
        (
            ([], []),
            {},
            TypeError,
            "Service.summary_0() takes 1 positional arguments but 2 were given",
        ),
    ],
)
def test_summary_0(
    args: tuple[Any, ...], kwargs: dict[str, Any], error: type[Exception], message: str
) -> None:
    with pytest.raises(error) as info:
        Service(None).summary_0(*args, **kwargs)
    assert str(info.value) == message


@pytest.mark.parametrize(
    ("args", "kwargs", "error", "message"),
    [
        ((), {}, NotImplementedError, "Method 'fmt_0' is not implemented"),
        ((), {"a": 1, "b": 2}, NotImplementedError, "Method 'fmt_0' is not implemented"),
        ((1,), {}, TypeError, "Service._fmt_0() takes 0 positional arguments but 1 was given"),
    ],
)
def test_fmt_0(
    args: tuple[Any, ...], kwargs: dict[str, Any], error: type[Exception], message: str
) -> None:
    with pytest.raises(error) as info:
        Service(None)._fmt_0(*args, **kwargs)
    assert str(info.value) == message


def test_subclass_hooks_replace_the_base_ones() -> None:
    class Report(Service):
        def summary_0(self, sheets: list[Any], /, **kwargs: Any) -> Any:
            sheet = self._add_sheet("Summary")
            sheet.cell(1, 1, str(len(sheets)))
            return self.to_dict()

        def _fmt_0(self, **kwargs: Any) -> Any:
            return sorted(kwargs)

    report = Report(None)
    assert report.summary_0([1, 2])["sheets"][0]["cells"][0]["value"] == 2
    assert report._fmt_0(b=1, a=2) == ["a", "b"]
    # The base implementations stay reachable through the class.
    with pytest.raises(NotImplementedError):
        Service.summary_0(report, [])


# ---- repr, receiver checks, re-entry --------------------------------------------------------


def test_repr() -> None:
    assert repr(Service(None)) == "Service, sheets: 0"
    monthly = Monthly(None)
    monthly._add_sheet("a")
    monthly._copy_sheet(monthly._add_sheet("b"))
    monthly._add_sheet("c")
    assert repr(monthly) == "Monthly, sheets: 4"
    inner = Outer.Inner(None)
    inner._add_sheet("x")
    inner._add_sheet("y")
    assert repr(inner) == "Outer.Inner, sheets: 2"


@pytest.mark.parametrize(
    ("method", "receiver", "message"),
    [
        (Service._add_sheet, Book(), "'Book' object cannot be cast as 'Service'"),
        (Service.summary_0, object(), "'object' object cannot be cast as 'Service'"),
        (Service._fmt_0, None, "'NoneType' object cannot be cast as 'Service'"),
        (Book.add_sheet, Monthly(None), "'Monthly' object cannot be cast as 'Book'"),
    ],
)
def test_receiver_check(method: Any, receiver: object, message: str) -> None:
    with pytest.raises(TypeError) as info:
        method(receiver, "x")
    assert str(info.value) == message


def test_to_dict_lets_json_loads_call_back_into_the_service(
    monkeypatch: pytest.MonkeyPatch,
) -> None:
    # to_dict holds a shared claim while json.loads runs: other shared calls on the same
    # service work from inside it, and the document is the one made before the call.
    service = Monthly(None)
    service._add_sheet("A")
    real_loads = json.loads
    inner: list[str] = []

    def loads(text: str) -> Any:
        inner.append(service.to_json())
        service._add_sheet("added inside")
        inner.append(repr(service))
        return real_loads(text)

    monkeypatch.setattr(json, "loads", loads)
    result = service.to_dict()
    assert [s["name"] for s in result["sheets"]] == ["A"]
    assert inner[1] == "Monthly, sheets: 2"
    assert [s["name"] for s in real_loads(inner[0])["sheets"]] == ["A"]
    assert [s.name for s in service._sheets] == ["A", "added inside"]
