#!/usr/bin/python3
"""Writes the tabular reader's test workbooks with real writers, and beside
each one the cells it must give: <file>.expected.json.

Run once, by hand, where python3-openpyxl, python3-xlsxwriter and
python3-xlwt are installed; the files are checked in and the tests need no
Python. The expected cells of the xlsx files are what openpyxl reads back
from them, put in the reader's cell forms (JSON null, integer, real or
text); openpyxl cannot read xls, so an xls file's expected cells are the
values written, put in the same forms.
"""
import datetime
import json
import math
import os

import openpyxl
import xlsxwriter
import xlwt
from openpyxl.utils.datetime import CALENDAR_MAC_1904, time_to_days, to_excel

HERE = os.path.dirname(os.path.abspath(__file__))
ERROR = object()  # an error cell (#DIV/0!)

# The cells every writer writes, read the same from xlsx and xls.
CELLS = [
    ["what", "value"],
    ["integer", 3.0],
    ["real", 2.5],
    ["large", 1e16],
    ["true", True],
    ["false", False],
    ["error", ERROR],
    ["blank", "   "],
    ["spaced", " a "],
    ["accented", "Café"],
    ["whole", 42],
]

# Serial numbers shown as dates, times and durations.
DATES = [
    ("d45322", 45322, "yyyy-mm-dd"),
    ("dt45322.5", 45322.5, "yyyy-mm-dd hh:mm:ss"),
    ("builtin14", 45322, "mm-dd-yy"),
    ("d1", 1, "yyyy-mm-dd"),
    ("d59", 59, "yyyy-mm-dd"),
    ("d60", 60, "yyyy-mm-dd"),
    ("d61", 61, "yyyy-mm-dd"),
    ("time", 0.5, "h:mm:ss"),
]
DURATION = ("duration", 1.5, "[h]:mm:ss")


def number_cell(value):
    if math.isfinite(value) and value == math.trunc(value) and abs(value) < 9e15:
        return int(value)
    return float(value)


def date_text(serial, date1904):
    """A serial date as the reader writes it."""
    days = serial + (1462 if date1904 else 0)
    if days < 60:
        days += 1
    ms = int(math.floor(abs(days) * 86400000 + 0.5)) * (1 if days >= 0 else -1)
    moment = datetime.datetime(1899, 12, 30) + datetime.timedelta(milliseconds=ms)
    if moment.time() == datetime.time(0, 0):
        return moment.strftime("%Y-%m-%d")
    return moment.strftime("%Y-%m-%d %H:%M:%S")


def cell_form(value, data_type, date1904):
    epoch = CALENDAR_MAC_1904 if date1904 else None
    if value is None or data_type == "e" or value is ERROR:
        return None
    if isinstance(value, bool):
        return int(value)
    if isinstance(value, int):
        return value
    if isinstance(value, float):
        return number_cell(value)
    if isinstance(value, str):
        return None if value.strip() == "" else value
    if isinstance(value, datetime.timedelta):
        return value.total_seconds() / 86400
    if isinstance(value, datetime.time):
        return date_text(time_to_days(value), date1904)
    if isinstance(value, datetime.datetime):
        serial = to_excel(value, epoch) if epoch else to_excel(value)
        return date_text(serial, date1904)
    raise TypeError(repr(value))


def kept(rows):
    return [row for row in rows if any(cell is not None for cell in row)]


def openpyxl_expected(path):
    book = openpyxl.load_workbook(path, data_only=True)  # cached formula values
    date1904 = book.epoch == CALENDAR_MAC_1904
    tables = []
    for sheet in book.worksheets:
        rows = []
        if sheet.max_row and any(c.value is not None for row in sheet.iter_rows() for c in row):
            for row in sheet.iter_rows(min_row=sheet.min_row, min_col=sheet.min_column,
                                       max_row=sheet.max_row, max_col=sheet.max_column):
                rows.append([cell_form(c.value, c.data_type, date1904) for c in row])
        tables.append({"name": sheet.title, "rows": kept(rows)})
    return tables


def write_expected(path, tables):
    with open(path + ".expected.json", "w", encoding="utf-8") as out:
        json.dump({"tables": tables}, out, ensure_ascii=False, indent=1)
        out.write("\n")


def openpyxl_cells():
    """Inline strings, absolute part names, error, date, time and duration cells."""
    book = openpyxl.Workbook()
    cells = book.active
    cells.title = "Cells"
    for row in CELLS:
        cells.append(["#DIV/0!" if v is ERROR else v for v in row])
    dates = book.create_sheet("Dates")
    dates.append(["what", "value"])
    for name, serial, shown in DATES + [DURATION]:
        dates.append([name, serial])
        dates.cell(row=dates.max_row, column=2).number_format = shown
    dates.append(["written", datetime.datetime(2024, 1, 31, 14, 5, 9)])
    dates.cell(row=dates.max_row, column=2).number_format = "yyyy-mm-dd hh:mm:ss"
    path = os.path.join(HERE, "openpyxl_cells.xlsx")
    book.save(path)
    write_expected(path, openpyxl_expected(path))


def openpyxl_1904():
    book = openpyxl.Workbook()
    book.epoch = CALENDAR_MAC_1904
    sheet = book.active
    sheet.title = "Mac"
    sheet.append(["what", "value"])
    for name, serial in (("zero", 0), ("noon", 0.5), ("later", 366)):
        sheet.append([name, serial])
        sheet.cell(row=sheet.max_row, column=2).number_format = "yyyy-mm-dd hh:mm:ss" if serial % 1 else "yyyy-mm-dd"
    path = os.path.join(HERE, "openpyxl_1904.xlsx")
    book.save(path)
    write_expected(path, openpyxl_expected(path))


def xlsxwriter_shared():
    """Shared strings and cached formula values, as Excel writes them; three
    sheets, the second empty."""
    path = os.path.join(HERE, "xlsxwriter_shared.xlsx")
    book = xlsxwriter.Workbook(path)
    first = book.add_worksheet("First")
    for r, row in enumerate(CELLS):
        for c, value in enumerate(row):
            if value is ERROR:
                first.write_formula(r, c, "=1/0", None, "#DIV/0!")
            elif isinstance(value, bool):
                first.write_boolean(r, c, value)
            else:
                first.write(r, c, value)
    r = len(CELLS)
    first.write(r, 0, "formula number")
    first.write_formula(r, 1, "=1+2", None, 3)
    first.write(r + 1, 0, "formula text")
    first.write_formula(r + 1, 1, '="ab"&"c"', None, "abc")
    first.write(r + 2, 0, "formula true")
    first.write_formula(r + 2, 1, "=1=1", None, True)
    book.add_worksheet("Second")
    third = book.add_worksheet("Third")
    third.write_row(0, 0, ["what", "value"])
    for i, (name, serial, shown) in enumerate(DATES + [DURATION], start=1):
        third.write(i, 0, name)
        third.write_number(i, 1, serial, book.add_format({"num_format": shown}))
    book.close()
    write_expected(path, openpyxl_expected(path))


def xlwt_cells():
    """A legacy xls: the same cells and dates, a second sheet left empty.

    What FreeXL 1.0.6 cannot tell is left out: durations (it hands them
    over as a time of day, days dropped), constant error cells (it gives
    them as the integer 1, like TRUE; the error here is a formula's, which
    it gives empty) and serials below 1 (it gives them as day 1)."""
    book = xlwt.Workbook(encoding="utf-8")
    cells = book.add_sheet("Cells")
    for r, row in enumerate(CELLS):
        for c, value in enumerate(row):
            if value is ERROR:
                cells.write(r, c, xlwt.Formula("1/0"))
            elif isinstance(value, bool):
                cells.row(r).set_cell_boolean(c, value)
            else:
                cells.write(r, c, value)
    book.add_sheet("Empty")
    dates = book.add_sheet("Dates")
    dates.write(0, 0, "what")
    dates.write(0, 1, "value")
    for i, (name, serial, shown) in enumerate(DATES, start=1):
        dates.write(i, 0, name)
        dates.write(i, 1, serial, xlwt.easyxf(num_format_str=shown))
    path = os.path.join(HERE, "xlwt_cells.xls")
    book.save(path)
    date_rows = [["what", "value"]] + [[name, date_text(serial, False)] for name, serial, _ in DATES]
    write_expected(path, [
        {"name": "Cells", "rows": kept([[cell_form(v, None, False) for v in row] for row in CELLS])},
        {"name": "Empty", "rows": []},
        {"name": "Dates", "rows": date_rows},
    ])


def xlwt_1904():
    book = xlwt.Workbook(encoding="utf-8")
    book.dates_1904 = True
    sheet = book.add_sheet("Mac")
    sheet.write(0, 0, "what")
    sheet.write(0, 1, "value")
    serials = (("one", 1), ("leap", 59), ("later", 366))
    for i, (name, serial) in enumerate(serials, start=1):
        sheet.write(i, 0, name)
        sheet.write(i, 1, serial, xlwt.easyxf(num_format_str="yyyy-mm-dd"))
    path = os.path.join(HERE, "xlwt_1904.xls")
    book.save(path)
    write_expected(path, [{"name": "Mac", "rows": [["what", "value"]] +
                           [[name, date_text(serial, True)] for name, serial in serials]}])


def xlwt_wide():
    """Four sheets of one cell in A1 and one in IV65536: a few kilobytes
    that declare 67 million cells. Refused, so it has no expected cells."""
    book = xlwt.Workbook(encoding="utf-8")
    for i in range(4):
        sheet = book.add_sheet("Wide%d" % i)
        sheet.write(0, 0, "a")
        sheet.write(65535, 255, "z")
    book.save(os.path.join(HERE, "xlwt_wide.xls"))


if __name__ == "__main__":
    openpyxl_cells()
    openpyxl_1904()
    xlsxwriter_shared()
    xlwt_cells()
    xlwt_1904()
    xlwt_wide()
