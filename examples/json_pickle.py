"""The JSON document of a book, reading it back, and pickling."""

import copy
import json
import pickle

from plexa import Book

book = Book()
sheet = book.add_sheet("Totals")
sheet.cell(1, 1, "North")
sheet.cell(1, 2, "120")
cell = sheet.cell(1, 3, "2.5")
cell.style = "money"
sheet.cell(2, 2).formula = "=SUM(B1:B1)"
sheet.add_merge_cells(3, 3, 1, 2)
sheet.add_comment(1, 1, "north only", "ann")

text = book.to_json()
print(text[:200] + " ...")
doc = json.loads(text)
print("to_dict equals json.loads(to_json()):", book.to_dict() == doc)
print("cell keys:", list(doc["sheets"][0]["cells"][2]))   # unset keys are left out

again = Book.from_json(text)
print("round trip exact:", again.to_json() == text)
print("from_dict:", repr(Book.from_dict(doc)))

try:
    Book.from_json('{"sheets":[{"name":1}]}')
except ValueError as error:
    print("refused:", error)

clone = pickle.loads(pickle.dumps(book))
deep = copy.deepcopy(book)
print("pickle and deepcopy:", clone.to_json() == text, deep.to_json() == text)
try:
    pickle.dumps(sheet)
except TypeError as error:
    print("a Sheet does not pickle:", error)
