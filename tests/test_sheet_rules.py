"""Data validations, conditional formats and tables: the setters' checks, the getters, copies and
pickling, and the files: written by plexa and read by other programs, and read back from files
those programs wrote."""

import copy
import datetime
import pickle

import pytest

import plexa


def report_book():
    """A small report using every rule kind."""
    book = plexa.Book()
    book.styles = {"bad": {"font_color": "#9C0006", "bold": True, "bg_color": "#FFC7CE", "pattern": 1}}
    sheet = book.add_sheet("Report")
    for c, title in enumerate(["Region", "Amount", "Date"], 1):
        sheet.cell(1, c, title)
    for r in range(2, 12):
        sheet.cell(r, 1, f"R{r % 3}")
        sheet.cell(r, 2, str(r * 10))
        sheet.cell(r, 3, f"2024-01-{r:02d}")
    sheet.add_table(1, 1, 12, 3, name="Sales", totals={"Region": "Total", "Amount": "sum"})
    sheet.add_data_validation(2, 1, 11, 1, kind="list", source=["R0", "R1", "R2"],
                              input_title="Region", input_message="Pick one")
    sheet.add_data_validation(2, 2, 11, 2, kind="integer", criteria="between", minimum=0,
                              maximum=1000, error_title="Amount", error_message="0 to 1000",
                              error_type="warning")
    sheet.add_data_validation(2, 3, 11, 3, kind="date", criteria=">=",
                              value=datetime.datetime(2024, 1, 1))
    sheet.add_conditional_format(2, 2, 11, 2, kind="cell", criteria=">", value=80, style="bad")
    sheet.add_conditional_format(2, 1, 11, 1, kind="text", criteria="containing", value="R1",
                                 style="bad")
    sheet.add_conditional_format(2, 2, 11, 2, kind="3_color_scale")
    sheet.add_conditional_format(2, 2, 11, 2, kind="data_bar", bar_color="#112233")
    sheet.add_conditional_format(2, 2, 11, 2, kind="top", value=10, criteria="%", style="bad")
    return book, sheet


def rules_of(sheet):
    return sheet.data_validations, sheet.conditional_formats, sheet.tables


def test_getters_give_back_what_was_added():
    _, sheet = report_book()
    lst, whole, date = sheet.data_validations
    assert lst == {
        "range": (2, 1, 11, 1), "kind": "list", "source": ["R0", "R1", "R2"],
        "input_title": "Region", "input_message": "Pick one", "error_title": None,
        "error_message": None, "error_type": "stop", "ignore_blank": True, "dropdown": True,
    }
    assert (whole["kind"], whole["criteria"], whole["minimum"], whole["maximum"]) == (
        "integer", "between", 0, 1000)
    assert whole["error_type"] == "warning"
    assert (date["criteria"], date["value"]) == (
        "greater than or equal to", datetime.datetime(2024, 1, 1))
    cell, text, scale, bar, top = sheet.conditional_formats
    assert cell == {"range": (2, 2, 11, 2), "kind": "cell", "criteria": "greater than",
                    "value": 80, "style": "bad"}
    assert text["criteria"] == "containing" and text["value"] == "R1"
    assert scale == {"range": (2, 2, 11, 2), "kind": "3_color_scale", "min_color": "#F8696B",
                     "mid_color": "#FFEB84", "max_color": "#63BE7B"}
    assert bar["bar_color"] == "#112233"
    assert (top["kind"], top["value"], top["criteria"]) == ("top", 10, "%")
    assert sheet.tables == [{
        "range": (1, 1, 12, 3), "name": "Sales", "style": "TableStyleMedium9", "header": True,
        "columns": ["Region", "Amount", "Date"], "totals": {"Region": "Total", "Amount": "sum"},
    }]
    # The totals row holds its label and a SUBTOTAL formula over the column's data.
    assert sheet.cell(12, 1).value == "Total"
    assert sheet.cell(12, 2).formula == "SUBTOTAL(109,B2:B11)"


def test_getter_dicts_add_the_same_rules_again():
    _, sheet = report_book()
    other = plexa.Book().add_sheet("again")
    for d in sheet.data_validations:
        other.add_data_validation(*d.pop("range"), **d)
    for d in sheet.conditional_formats:
        other.add_conditional_format(*d.pop("range"), **d)
    assert other.data_validations == sheet.data_validations
    assert other.conditional_formats == sheet.conditional_formats


def test_rules_stay_out_of_the_json_export():
    book, sheet = report_book()
    plain = plexa.Book.from_json(book.to_json())
    assert rules_of(plain.sheets[0]) == ([], [], [])
    assert "Sales" not in book.to_json()


@pytest.mark.parametrize("how", ["pickle", "copy", "deepcopy"])
def test_pickling_and_copies_keep_the_rules(how):
    book, sheet = report_book()
    made = {"pickle": lambda b: pickle.loads(pickle.dumps(b)), "copy": copy.copy,
            "deepcopy": copy.deepcopy}[how](book)
    assert rules_of(made.sheets[0]) == rules_of(sheet)
    # The copy is a book of its own: its table names are its own too.
    made.sheets[0].remove_table("sales")
    assert sheet.tables and not made.sheets[0].tables
    made.add_sheet("x").add_table(1, 1, 2, 1, name="SALES")


def test_copied_sheet_renames_its_tables():
    book, sheet = report_book()
    copied = book.copy_sheet(sheet)
    assert [t["name"] for t in copied.tables] == ["Sales_2"]
    assert copied.data_validations == sheet.data_validations
    assert copied.conditional_formats == sheet.conditional_formats
    # Into another book, the name is free there.
    elsewhere = plexa.Book().copy_sheet(sheet)
    assert [t["name"] for t in elsewhere.tables] == ["Sales"]


def test_a_copied_table_keeps_its_name_within_the_limit():
    book = plexa.Book()
    sheet = book.add_sheet("s")
    long = "T" * 250 + "é" * 5  # 255 characters
    sheet.add_table(1, 1, 2, 1, name=long)
    (copied,) = book.copy_sheet(sheet).tables
    assert copied["name"] == "T" * 250 + "é" * 3 + "_2"


def test_table_header_names_are_made_unique_and_written_back():
    sheet = plexa.Book().add_sheet("s")
    sheet.cell(1, 1, "Name")
    sheet.cell(1, 2, "name")
    sheet.cell(1, 4, "2024")
    sheet.add_table(1, 1, 3, 4, name="T", style=None)
    (table,) = sheet.tables
    assert table["columns"] == ["Name", "name2", "Column3", "2024"]
    assert table["style"] is None and table["totals"] is None
    assert [sheet.cell(1, c).value for c in range(1, 5)] == table["columns"]
    assert sheet.cell(1, 4).data_type == "s"


def test_sheet_filter_stays_clear_of_tables():
    sheet = plexa.Book().add_sheet("s")
    sheet.add_table(5, 2, 9, 3, name="T")
    with pytest.raises(ValueError, match="^argument 'first_row': the range overlaps table 'T'"):
        sheet.autofilter(1, 1, 5, 2)
    assert sheet.autofilter() is None
    sheet.autofilter(1, 1, 4, 4)
    assert sheet.autofilter() == (1, 1, 4, 4)


def test_remove_and_clear():
    book, sheet = report_book()
    sheet.remove_table("SALES")
    sheet.clear_data_validations()
    sheet.clear_conditional_formats()
    assert rules_of(sheet) == ([], [], [])
    # The name is free again.
    book.add_sheet("t").add_table(1, 1, 2, 1, name="Sales")
    with pytest.raises(ValueError, match="argument 'name': the sheet has no table named 'Sales'"):
        sheet.remove_table("Sales")


LONG_LIST = ["x" * 100, "y" * 100, "z" * 54]  # 256 characters with the commas

VALIDATION_ERRORS = [
    ((0, 1, 1, 1), {"kind": "list", "source": ["a"]}, "first_row", "rows run from 1 to 1048576"),
    ((1, 1, 1048577, 1), {"kind": "list", "source": ["a"]}, "last_row", "rows run"),
    ((1, 16385, 1, 1), {"kind": "list", "source": ["a"]}, "first_col", "columns run"),
    ((5, 1, 4, 1), {"kind": "list", "source": ["a"]}, "last_row", "4 is above first_row 5"),
    ((1, 3, 1, 2), {"kind": "list", "source": ["a"]}, "last_col", "left of first_col"),
    ((1, 1, 1, 1), {"kind": "whole"}, "kind", "unknown kind 'whole'"),
    ((1, 1, 1, 1), {"kind": "list"}, "source", "kind 'list' needs source"),
    ((1, 1, 1, 1), {"kind": "list", "source": LONG_LIST}, "source", "more than the 255"),
    ((1, 1, 1, 1), {"kind": "list", "source": ["a,b"]}, "source", "holds a comma"),
    ((1, 1, 1, 1), {"kind": "list", "source": "a"}, "source", "expected a list of str"),
    ((1, 1, 1, 1), {"kind": "list", "source": ["a"], "value": 1}, "value", "takes no value"),
    ((1, 1, 1, 1), {"kind": "integer", "value": 1}, "criteria", "needs criteria"),
    ((1, 1, 1, 1), {"kind": "integer", "criteria": "about", "value": 1}, "criteria", "unknown"),
    ((1, 1, 1, 1), {"kind": "integer", "criteria": "between", "minimum": 1}, "maximum", "needs"),
    ((1, 1, 1, 1), {"kind": "integer", "criteria": "between", "value": 1}, "value", "takes no"),
    ((1, 1, 1, 1), {"kind": "integer", "criteria": ">", "value": 1.5}, "value", "expected an int"),
    ((1, 1, 1, 1), {"kind": "integer", "criteria": ">", "value": 2**40}, "value", "outside"),
    ((1, 1, 1, 1), {"kind": "integer", "criteria": ">", "value": True}, "value", "expected an int"),
    ((1, 1, 1, 1), {"kind": "length", "criteria": ">", "value": -1}, "value", "outside"),
    ((1, 1, 1, 1), {"kind": "decimal", "criteria": ">", "value": float("nan")}, "value", "finite"),
    ((1, 1, 1, 1), {"kind": "date", "criteria": ">", "value": 5}, "value", "expected a datetime"),
    ((1, 1, 1, 1), {"kind": "integer", "criteria": ">", "value": 1, "source": ["a"]}, "source",
     "takes no source"),
    ((1, 1, 1, 1), {"kind": "list", "source": ["a"], "input_title": "t" * 33}, "input_title",
     "at most 32"),
    ((1, 1, 1, 1), {"kind": "list", "source": ["a"], "error_type": "fatal"}, "error_type",
     "unknown error type"),
]


@pytest.mark.parametrize(("where", "options", "argument", "message"), VALIDATION_ERRORS)
def test_validation_arguments_are_checked(where, options, argument, message):
    sheet = plexa.Book().add_sheet("s")
    with pytest.raises(ValueError, match=f"^argument '{argument}': .*{message}"):
        sheet.add_data_validation(*where, **options)
    assert sheet.data_validations == []


FORMAT_ERRORS = [
    ({"kind": "icons"}, "kind", "unknown kind 'icons'"),
    ({"kind": "cell", "criteria": ">", "value": 1}, "style", "needs style"),
    ({"kind": "cell", "criteria": ">", "value": [1], "style": "s"}, "value", "expected a number"),
    ({"kind": "text", "criteria": "equal to", "value": "a", "style": "s"}, "criteria", "unknown"),
    ({"kind": "text", "criteria": "containing", "value": "", "style": "s"}, "value", "non-empty"),
    ({"kind": "2_color_scale", "mid_color": "#000000"}, "mid_color", "takes no mid_color"),
    ({"kind": "2_color_scale", "style": "s"}, "style", "takes no style"),
    ({"kind": "data_bar", "bar_color": "red"}, "bar_color", "#RRGGBB"),
    ({"kind": "data_bar", "min_color": "#000000"}, "min_color", "takes no"),
    ({"kind": "top", "value": 0, "style": "s"}, "value", "outside 1..1000"),
    ({"kind": "top", "value": 101, "criteria": "%", "style": "s"}, "value", "outside 1..100"),
    ({"kind": "bottom", "value": 5, "criteria": "<", "style": "s"}, "criteria", "only \"%\""),
]


@pytest.mark.parametrize(("options", "argument", "message"), FORMAT_ERRORS)
def test_conditional_format_arguments_are_checked(options, argument, message):
    sheet = plexa.Book().add_sheet("s")
    with pytest.raises(ValueError, match=f"^argument '{argument}': .*{message}"):
        sheet.add_conditional_format(1, 1, 5, 5, **options)
    assert sheet.conditional_formats == []


TABLE_ERRORS = [
    ((1, 1, 1, 2), {"name": "T"}, "last_row", "needs a data row"),
    ((1, 1, 2, 2), {"name": "T", "totals": {"A": "sum"}}, "last_row", "needs a data row"),
    ((1, 1, 3, 2), {"name": ""}, "name", "not empty"),
    ((1, 1, 3, 2), {"name": "1st"}, "name", "starts with a letter"),
    ((1, 1, 3, 2), {"name": "a b"}, "name", "only letters"),
    ((1, 1, 3, 2), {"name": "A1"}, "name", "not a cell reference"),
    ((1, 1, 3, 2), {"name": "xfd1048576"}, "name", "not a cell reference"),
    ((1, 1, 3, 2), {"name": "R1C1"}, "name", "not a cell reference"),
    ((1, 1, 3, 2), {"name": "c"}, "name", "not a cell reference"),
    ((1, 1, 3, 2), {"name": "T" * 256}, "name", "at most 255"),
    ((1, 1, 3, 2), {"name": "OLD"}, "name", "the book has a table named 'OLD' already"),
    ((1, 1, 3, 2), {"name": "T", "style": "Fancy"}, "style", "unknown table style"),
    ((1, 1, 3, 2), {"name": "T", "style": "TableStyleMedium29"}, "style", "unknown"),
    ((1, 1, 3, 2), {"name": "T", "totals": {"Nope": "sum"}}, "totals", "no column 'Nope'"),
    ((1, 1, 3, 2), {"name": "T", "totals": ["sum"]}, "totals", "expected a dict"),
    ((20, 1, 22, 2), {"name": "T"}, "first_row", "overlaps table 'Old'"),
    ((30, 1, 32, 2), {"name": "T"}, "first_row", "overlaps the merged range B31:C31"),
    ((40, 5, 42, 6), {"name": "T"}, "first_row", "overlaps the sheet's filter F41:G50"),
]


@pytest.mark.parametrize(("where", "options", "argument", "message"), TABLE_ERRORS)
def test_table_arguments_are_checked(where, options, argument, message):
    book = plexa.Book()
    other = book.add_sheet("other")
    other.add_table(1, 1, 2, 1, name="Old")  # another sheet's table: the name is the book's
    sheet = book.add_sheet("s")
    sheet.add_table(21, 2, 23, 3, name="Older")
    sheet.add_merge_cells(31, 31, 3, 2)
    sheet.autofilter(41, 6, 50, 7)
    sheet.cell(1, 1, "A")
    cells_before = [(c.row, c.column, c.value) for c in sheet.cells]
    tables_before = sheet.tables
    if options["name"] == "OLD":
        pass
    elif message.startswith("overlaps table"):
        message = "overlaps table 'Older'"
    with pytest.raises(ValueError, match=f"^argument '{argument}': .*{message}"):
        sheet.add_table(*where, **options)
    assert sheet.tables == tables_before
    assert [(c.row, c.column, c.value) for c in sheet.cells] == cells_before


# ---- files ----


def saved(book, tmp_path, name="rules.xlsx"):
    path = tmp_path / name
    book.save(path)
    return path


def test_openpyxl_reads_every_rule(tmp_path):
    openpyxl = pytest.importorskip("openpyxl")
    book, _ = report_book()
    ws = openpyxl.load_workbook(saved(book, tmp_path)).active
    (table,) = ws.tables.values()
    assert (table.name, table.ref, table.totalsRowCount) == ("Sales", "A1:C12", 1)
    assert table.autoFilter.ref == "A1:C11"
    assert [(c.name, c.totalsRowLabel, c.totalsRowFunction) for c in table.tableColumns] == [
        ("Region", "Total", None), ("Amount", None, "sum"), ("Date", None, None)]
    assert table.tableStyleInfo.name == "TableStyleMedium9"
    assert ws["B12"].value == "=SUBTOTAL(109,B2:B11)"
    got = [(str(v.sqref), v.type, v.operator, v.formula1, v.formula2, v.errorStyle, v.promptTitle,
            v.prompt, v.errorTitle, v.error) for v in ws.data_validations.dataValidation]
    assert got == [
        ("A2:A11", "list", None, '"R0,R1,R2"', None, None, "Region", "Pick one", None, None),
        ("B2:B11", "whole", None, "0", "1000", "warning", None, None, "Amount", "0 to 1000"),
        ("C2:C11", "date", "greaterThanOrEqual", "45292", None, None, None, None, None, None),
    ]
    rules = [(str(cf.sqref), r) for cf in ws.conditional_formatting for r in cf.rules]
    by_type = {r.type: (ref, r) for ref, r in rules}
    ref, cell = by_type["cellIs"]
    assert (ref, cell.operator, cell.formula) == ("B2:B11", "greaterThan", ["80"])
    assert cell.dxf.font.b and cell.dxf.font.color.rgb == "FF9C0006"
    assert cell.dxf.fill.bgColor.rgb == "FFFFC7CE"
    text = by_type["containsText"][1]
    assert (text.operator, text.text) == ("containsText", "R1")
    scale = by_type["colorScale"][1].colorScale
    assert [c.rgb for c in scale.color] == ["FFF8696B", "FFFFEB84", "FF63BE7B"]
    assert by_type["dataBar"][1].dataBar.color.rgb == "FF112233"
    top = by_type["top10"][1]
    assert (top.rank, top.percent, top.bottom) == (10, True, None)


def test_load_reads_back_plexas_own_file(tmp_path):
    book, sheet = report_book()
    loaded = plexa.Book.load(saved(book, tmp_path))
    got = loaded.sheets[0]
    assert got.data_validations == sheet.data_validations
    assert got.tables == sheet.tables
    # The looks come back as styles of their own, which a save writes again.
    expected = [dict(f, style="dxf0") if "style" in f else f for f in sheet.conditional_formats]
    assert got.conditional_formats == expected
    assert loaded.styles["dxf0"] == {"font_color": "#9C0006", "bold": True, "bg_color": "#FFC7CE"}
    again = plexa.Book.load(saved(loaded, tmp_path, "again.xlsx")).sheets[0]
    assert rules_of(again) == rules_of(got)


def test_load_reads_files_openpyxl_wrote(tmp_path):
    openpyxl = pytest.importorskip("openpyxl")
    from openpyxl.formatting.rule import CellIsRule, ColorScaleRule, DataBarRule, Rule
    from openpyxl.styles import Font, PatternFill
    from openpyxl.styles.differential import DifferentialStyle
    from openpyxl.worksheet.datavalidation import DataValidation
    from openpyxl.worksheet.table import Table, TableStyleInfo

    wb = openpyxl.Workbook()
    ws = wb.active
    ws.append(["Name", "Score"])
    for i in range(5):
        ws.append([f"n{i}", i * 10])
    table = Table(displayName="Scores", ref="A1:B6")
    table.tableStyleInfo = TableStyleInfo(name="TableStyleLight9", showRowStripes=True)
    ws.add_table(table)
    dv = DataValidation(type="list", formula1='"a,b,c"', allow_blank=True, showErrorMessage=True,
                        errorTitle="Oops", error="Pick from the list")
    dv.add("C2:C6")
    dv.add("E2")
    ws.add_data_validation(dv)
    ws.add_data_validation(DataValidation(type="decimal", operator="lessThan", formula1="2.5",
                                          sqref="D2:D6"))
    ws.conditional_formatting.add("B2:B6", CellIsRule(operator="between", formula=["10", "30"],
                                                      font=Font(color="FF0000", bold=True)))
    ws.conditional_formatting.add("B2:B6", ColorScaleRule(start_type="min", start_color="FF0000",
                                                          end_type="max", end_color="00FF00"))
    ws.conditional_formatting.add("B2:B6", DataBarRule(start_type="min", end_type="max",
                                                       color="638EC6"))
    top = Rule(type="top10", rank=2, bottom=True,
               dxf=DifferentialStyle(fill=PatternFill(bgColor="FFFF00")))
    ws.conditional_formatting.add("B2:B6", top)
    path = tmp_path / "openpyxl.xlsx"
    wb.save(path)

    book = plexa.Book.load(path)
    sheet = book.sheets[0]
    assert sheet.tables == [{"range": (1, 1, 6, 2), "name": "Scores", "style": "TableStyleLight9",
                             "header": True, "columns": ["Name", "Score"], "totals": None}]
    lists = [v for v in sheet.data_validations if v["kind"] == "list"]
    assert sorted(v["range"] for v in lists) == [(2, 3, 6, 3), (2, 5, 2, 5)]
    assert all(v["source"] == ["a", "b", "c"] and v["error_message"] == "Pick from the list"
               for v in lists)
    (decimal,) = [v for v in sheet.data_validations if v["kind"] == "decimal"]
    assert (decimal["criteria"], decimal["value"]) == ("less than", 2.5)
    formats = {f["kind"]: f for f in sheet.conditional_formats}
    assert (formats["cell"]["minimum"], formats["cell"]["maximum"]) == (10, 30)
    assert book.styles[formats["cell"]["style"]] == {"font_color": "#FF0000", "bold": True}
    assert (formats["2_color_scale"]["min_color"], formats["2_color_scale"]["max_color"]) == (
        "#FF0000", "#00FF00")
    assert formats["data_bar"]["bar_color"] == "#638EC6"
    assert formats["bottom"]["value"] == 2
    assert book.styles[formats["bottom"]["style"]] == {"bg_color": "#FFFF00"}


def test_load_reads_files_xlsxwriter_wrote(tmp_path):
    xlsxwriter = pytest.importorskip("xlsxwriter")
    path = tmp_path / "xlsxwriter.xlsx"
    wb = xlsxwriter.Workbook(str(path))
    ws = wb.add_worksheet()
    red = wb.add_format({"font_color": "#9C0006", "bg_color": "#FFC7CE", "italic": True})
    ws.add_table("B2:D6", {"name": "Stock", "columns": [{"header": "Item"}, {"header": "Qty"},
                                                        {"header": "Note"}]})
    ws.add_table("F2:G5", {"name": "Sums", "total_row": True, "style": "Table Style Light 11",
                           "columns": [{"header": "Label", "total_string": "Total"},
                                       {"header": "N", "total_function": "sum"}]})
    ws.data_validation("C3:C5", {"validate": "integer", "criteria": "between", "minimum": 1,
                                 "maximum": 10, "input_title": "Qty", "input_message": "1 to 10"})
    ws.data_validation("D3", {"validate": "length", "criteria": "<=", "value": 20})
    ws.data_validation("B3:B5", {"validate": "list", "source": "=$H$1:$H$3"})
    ws.conditional_format("C3:C5", {"type": "cell", "criteria": ">=", "value": 5, "format": red})
    ws.conditional_format("D3:D5", {"type": "text", "criteria": "begins with", "value": "x",
                                    "format": red})
    ws.conditional_format("C3:C5", {"type": "3_color_scale"})
    ws.conditional_format("C3:C5", {"type": "top", "value": 3, "format": red})
    wb.close()

    book = plexa.Book.load(path)
    sheet = book.sheets[0]
    stock, sums = sheet.tables
    assert (stock["name"], stock["range"], stock["columns"]) == (
        "Stock", (2, 2, 6, 4), ["Item", "Qty", "Note"])
    assert (sums["style"], sums["totals"]) == ("TableStyleLight11", {"Label": "Total", "N": "sum"})
    by_kind = {v["kind"]: v for v in sheet.data_validations}
    assert (by_kind["integer"]["minimum"], by_kind["integer"]["maximum"]) == (1, 10)
    assert by_kind["integer"]["input_message"] == "1 to 10"
    assert (by_kind["length"]["criteria"], by_kind["length"]["value"]) == (
        "less than or equal to", 20)
    assert by_kind["list"]["source"] == "=$H$1:$H$3"
    formats = {f["kind"]: f for f in sheet.conditional_formats}
    assert (formats["cell"]["criteria"], formats["cell"]["value"]) == (
        "greater than or equal to", 5)
    assert (formats["text"]["criteria"], formats["text"]["value"]) == ("begins with", "x")
    assert formats["3_color_scale"]["mid_color"] == "#FFEB84"
    assert formats["top"]["value"] == 3
    assert book.styles[formats["cell"]["style"]] == {
        "font_color": "#9C0006", "italic": True, "bg_color": "#FFC7CE"}


@pytest.mark.slow
def test_libreoffice_opens_a_report_with_every_rule(tmp_path):
    """LibreOffice, headless, opens the report, shows its values (the totals row's SUBTOTAL
    computed) and saves it again with the validations, formats and table kept."""
    import csv
    import shutil
    import subprocess

    exe = shutil.which("soffice")
    if exe is None:
        pytest.fail("soffice is missing: scripts/test.sh --run-slow installs libreoffice-calc-nogui")
    book, sheet = report_book()
    book.save(tmp_path / "report.xlsx")

    def soffice(*args):
        subprocess.run([exe, f"-env:UserInstallation=file://{tmp_path}/profile", "--headless",
                        *args, "--outdir", str(tmp_path / "out"), str(tmp_path / "report.xlsx")],
                       cwd=tmp_path, check=True, capture_output=True, timeout=600)

    soffice("--convert-to", "csv")
    with open(tmp_path / "out" / "report.csv", newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    assert rows[0] == ["Region", "Amount", "Date"]
    assert rows[11][:2] == ["Total", str(sum(r * 10 for r in range(2, 12)))]
    soffice("--convert-to", "xlsx")
    again = plexa.Book.load(tmp_path / "out" / "report.xlsx").sheets[0]
    assert [t["name"] for t in again.tables] == ["Sales"]
    assert again.tables[0]["range"] == (1, 1, 12, 3)
    assert sorted(v["kind"] for v in again.data_validations) == ["date", "integer", "list"]
    kinds = sorted(f["kind"] for f in again.conditional_formats)
    assert {"cell", "text", "3_color_scale", "data_bar", "top"} <= set(kinds)


def test_calamine_reads_the_table(tmp_path):
    calamine = pytest.importorskip("python_calamine")
    book, _ = report_book()
    wb = calamine.CalamineWorkbook.from_path(str(saved(book, tmp_path)), load_tables=True)
    assert wb.table_names == ["Sales"]
    table = wb.get_table_by_name("Sales")
    # Its data: below the header, above the totals row (zero-based corners).
    assert (table.sheet, table.columns, table.start, table.end) == (
        "Report", ["Region", "Amount", "Date"], (1, 0), (10, 2))
    assert table.to_python()[0] == ["R2", 20.0, "2024-01-02"]
