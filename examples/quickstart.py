from plexa import Book

book = Book()
sheet = book.add_sheet("Totals")
sheet.write_rows([("Region", "Units"), ("North", 120), ("South", 80)])
total = sheet.cell(4, 2)
total.set_value_integer(200)
total.formula = "=SUM(B2:B3)"
sheet.add_merge_cells(1, 1, 1, 2)
book.save("totals.xlsx")
print(book.to_json()[:60], "...")
