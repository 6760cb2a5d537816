"""A finished report: a frozen, filtered header row, formats for whole columns, links, outline
groups, a coloured tab, a print layout and columns fitted to their contents; then a summary
sheet with a table and its totals row, an input restricted to a list, and cells coloured by
their values."""

import tempfile
from pathlib import Path

from plexa import Book

book = Book()
book.styles = {
    "header": {"bold": True, "bg_color": "#D9E1F2"},
    "money": {"num_format": "#,##0.00"},
    "large": {"font_color": "#9C0006", "bg_color": "#FFC7CE"},
}
sheet = book.add_sheet("Orders")
sheet.write_rows([("Order", "Customer", "Amount", "Details")])
for n in range(1, 201):
    sheet.write_rows([(f"A-{n:04}", f"customer {n % 17}", n * 12.5)], row=n + 1)
    sheet.cell(n + 1, 4, "open").set_hyperlink(f"https://example.com/orders/{n}",
                                               tooltip=f"Order A-{n:04}")
sheet.cell(203, 1).set_value_text("Back to the top")
sheet.cell(203, 1).hyperlink = "#Orders!A1"

sheet.set_row_style(1, "header")            # the header row's format
sheet.set_column_style(3, 3, "money")       # every amount without a style of its own
sheet.freeze_panes(2, 1)                    # the header stays in view
sheet.autofilter(1, 1, 201, 4)              # filter buttons on the header
for row in range(2, 202):                   # the orders as one group, under a summary row
    sheet.set_level_row(row, 1)
sheet.set_tab_color("#2F75B5")
sheet.print_setup(landscape=True, paper=9, fit_to_width=1, repeat_rows=(1, 1),
                  margins=(0.5, 0.5, 0.75, 0.75))
sheet.autofit(max_width=40)                 # widths from the texts as shown

summary = book.add_sheet("By customer")
summary.write_rows([("Customer", "Orders", "Amount", "Status")])
for n in range(17):
    orders = [k for k in range(1, 201) if k % 17 == n]
    summary.write_rows([(f"customer {n}", len(orders), sum(k * 12.5 for k in orders), "open")],
                       row=n + 2)
summary.add_table(1, 1, 19, 4, name="ByCustomer",              # a totals row under the data
                  totals={"Customer": "Total", "Orders": "sum", "Amount": "sum"})
summary.add_data_validation(2, 4, 18, 4, kind="list", source=["open", "shipped", "closed"],
                            input_title="Status", input_message="Pick one from the list")
summary.add_conditional_format(2, 3, 18, 3, kind="cell", criteria=">", value=1500,
                               style="large")
summary.add_conditional_format(2, 2, 18, 2, kind="data_bar", bar_color="#638EC6")
summary.set_column_style(3, 3, "money")
summary.autofit()

path = Path(tempfile.mkdtemp()) / "orders.xlsx"
book.save(path)

again = Book.load(path).sheets[0]
print("frozen at", again.freeze_panes(), "filter", again.autofilter())
print("widths", [again.get_width_by_column(c) for c in range(1, 5)])
print("first link", again.cell(2, 4).hyperlink, "-", again.cell(2, 4).hyperlink_tooltip)
print("print setup", again.get_print_setup())
by_customer = Book.load(path).sheets[1]
print("table", by_customer.tables[0]["name"], "validations", len(by_customer.data_validations),
      "conditional formats", len(by_customer.conditional_formats))
