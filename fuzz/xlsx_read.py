"""Fuzz target: Book.load and Finder.load over mutated valid workbooks. The input picks a part of
a small workbook with every feature the reader knows, changes bytes of it and zips the result
(or damages the zip archive itself). A load either succeeds, with a book that exports and whose
cells read back, or raises ValueError; nothing else may happen."""

from __future__ import annotations

import io
import json
import zipfile

from common import check, fuzz

import atheris
from plexa import Book
from plexa.readable import Finder

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
RELS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG = "http://schemas.openxmlformats.org/package/2006/relationships"

PARTS: dict[str, str] = {
    "[Content_Types].xml": '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>',
    "_rels/.rels": f'<Relationships xmlns="{PKG}"><Relationship Id="rId1" Type="{RELS}/officeDocument" Target="xl/workbook.xml"/></Relationships>',
    "xl/workbook.xml": f'<workbook xmlns="{MAIN}" xmlns:r="{RELS}"><workbookPr date1904="0"/><sheets>'
    '<sheet name="One" sheetId="1" r:id="rId1"/><sheet name="Two" sheetId="2" state="hidden" r:id="rId2"/></sheets></workbook>',
    "xl/_rels/workbook.xml.rels": f'<Relationships xmlns="{PKG}">'
    f'<Relationship Id="rId1" Type="{RELS}/worksheet" Target="worksheets/sheet1.xml"/>'
    f'<Relationship Id="rId2" Type="{RELS}/worksheet" Target="/xl/worksheets/sheet2.xml"/>'
    f'<Relationship Id="rId3" Type="{RELS}/sharedStrings" Target="sharedStrings.xml"/>'
    f'<Relationship Id="rId4" Type="{RELS}/styles" Target="styles.xml"/></Relationships>',
    "xl/sharedStrings.xml": f'<sst xmlns="{MAIN}"><si><t>plain</t></si><si><r><t>ri</t></r><r><t>ch</t></r>'
    '<rPh sb="0" eb="1"><t>x</t></rPh></si><si><t>esc_x0041_</t></si></sst>',
    "xl/styles.xml": f'<styleSheet xmlns="{MAIN}"><numFmts><numFmt numFmtId="164" formatCode="yyyy-mm-dd"/></numFmts>'
    '<cellXfs><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"/></cellXfs></styleSheet>',
    "xl/worksheets/sheet1.xml": f'<worksheet xmlns="{MAIN}" xmlns:r="{RELS}"><sheetFormatPr defaultRowHeight="15"/>'
    '<cols><col min="1" max="3" width="9" hidden="1" outlineLevel="1"/></cols><sheetData>'
    '<row r="1" ht="20" customHeight="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c>'
    '<c r="C1" s="1"><v>45000.5</v></c><c r="D1" t="b"><v>1</v></c><c r="E1" t="e"><v>#N/A</v></c></row>'
    '<row r="2"><c r="A2"><f t="shared" ref="A2:A4" si="0">B2+$C$1</f><v>3</v></c><c r="B2" t="inlineStr"><is><t>in</t></is></c>'
    '<c r="C2" t="str"><f>"a"&amp;"b"</f><v>ab</v></c><c r="D2" t="d"><v>2024-02-29T10:00:00</v></c></row>'
    '<row r="3" hidden="1"><c r="A3"><f t="shared" si="0"/><v>4</v></c><c r="B3" s="2"><v>1.5</v></c></row>'
    '<row><c><v>2147483648</v></c></row></sheetData>'
    '<mergeCells><mergeCell ref="D3:E4"/></mergeCells><legacyDrawing r:id="rId1"/></worksheet>',
    "xl/worksheets/_rels/sheet1.xml.rels": f'<Relationships xmlns="{PKG}"><Relationship Id="rId1" Type="{RELS}/comments" Target="../comments1.xml"/></Relationships>',
    "xl/comments1.xml": f'<comments xmlns="{MAIN}"><authors><author>Ann</author></authors><commentList>'
    '<comment ref="A1" authorId="0"><text><r><t>note</t></r></text></comment></commentList></comments>',
    "xl/worksheets/sheet2.xml": f'<x:worksheet xmlns:x="{MAIN}"><x:sheetData><x:row r="5"><x:c r="B5" t="s"><x:v>2</x:v></x:c>'
    "</x:row></x:sheetData></x:worksheet>",
}
NAMES = sorted(PARTS)


def workbook(fdp: atheris.FuzzedDataProvider) -> bytes:
    parts = {name: text.encode() for name, text in PARTS.items()}
    for _ in range(fdp.ConsumeIntInRange(1, 4)):
        name = NAMES[fdp.ConsumeIntInRange(0, len(NAMES) - 1)]
        text = parts[name]
        at = fdp.ConsumeIntInRange(0, len(text))
        cut = fdp.ConsumeIntInRange(0, 16)
        parts[name] = text[:at] + fdp.ConsumeBytes(fdp.ConsumeIntInRange(0, 24)) + text[at + cut :]
    out = io.BytesIO()
    method = zipfile.ZIP_DEFLATED if fdp.ConsumeBool() else zipfile.ZIP_STORED
    with zipfile.ZipFile(out, "w", method) as z:
        for name, content in parts.items():
            if not fdp.ConsumeProbability() < 0.03:  # now and then a part goes missing
                z.writestr(name, content)
    data = out.getvalue()
    if fdp.ConsumeProbability() < 0.2:  # damage the archive itself
        at = fdp.ConsumeIntInRange(0, len(data) - 1)
        data = data[:at] + fdp.ConsumeBytes(8) + data[at + 8 :]
    return data


def test_one_input(data: bytes) -> None:
    fdp = atheris.FuzzedDataProvider(data)
    file = workbook(fdp)
    try:
        book = Book.load(io.BytesIO(file))
    except ValueError as error:
        check(str(error) != "", "an empty message")
        return
    doc = json.loads(book.to_json())
    check(len(doc["sheets"]) == len(book.sheets), "sheets exported")
    for sheet in book.sheets:
        for cell in sheet.cells:
            check(1 <= cell.row <= 1048576 and 1 <= cell.column <= 16384, f"cell {cell.letter}")
            cell.value  # noqa: B018
    finder = Finder.load(io.BytesIO(file))
    check(len(finder.sheets) == len(book.sheets), "the finder's sheets")


if __name__ == "__main__":
    fuzz(test_one_input, "-max_len=256")
