"""The benchmark's jobs done the way a user of openpyxl would do them, following the
same rules as our writer and merge: prints "<job> <seconds>" for each job asked for
(best of the given repetitions).

usage: openpyxl_jobs.py <folder> <repetitions> [write|merge|sheets ...]
  write needs model.json, merge part*.xlsx, sheets many-base.xlsx and many-part.xlsx.
"""
import glob
import io
import json
import os
import re
import shutil
import sys
import time

from openpyxl import Workbook, load_workbook
from openpyxl.styles import Alignment, Border, Font, PatternFill, Side
from openpyxl.cell.cell import MergedCell
from openpyxl.utils import get_column_letter

NUMBER = re.compile(r"-?\d+(\.\d+)?")
RGB = re.compile(r"^rgba?\(\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*(?:,\s*([\d.]+)\s*)?\)")


def css_number(value):
    m = NUMBER.search(str(value or ""))
    return float(m.group(0)) if m else 0.0


def css_color(value):
    text = str(value or "").strip().lower()
    if text in ("", "transparent", "none", "rgba(0, 0, 0, 0)"):
        return None
    if text.startswith("#"):
        digits = text[1:]
        if len(digits) == 3:
            digits = "".join(c * 2 for c in digits)
        return "FF" + digits.upper() if len(digits) == 6 else None
    m = RGB.match(text)
    if not m:
        return None
    if m.group(4) is not None and float(m.group(4)) <= 0:
        return None
    return "FF" + "".join(f"{min(int(m.group(i)), 255):02X}" for i in (1, 2, 3))


def excel_side(style, side):
    css = str(style.get(f"border{side}Style", "none"))
    width = css_number(style.get(f"border{side}Width"))
    if css in ("none", "hidden") or width <= 0:
        return Side()
    kind = {"double": "double", "dashed": "dashed", "dotted": "dotted"}.get(css)
    if kind is None:
        kind = "thick" if width >= 3 else "medium" if width >= 2 else "thin"
    return Side(style=kind, color=css_color(style.get(f"border{side}Color")))


def apply_style(cell, data):
    style = data.get("style") or {}
    if not style:
        return
    family = str(style.get("fontFamily", "")).split(",")[0].strip().strip("'\"") or None
    size = css_number(style.get("fontSize")) * 0.75 or None
    weight = str(style.get("fontWeight", "")).lower()
    try:
        bold = weight in ("bold", "bolder") or float(weight) >= 600
    except ValueError:
        bold = False
    cell.font = Font(name=family, size=size, bold=bold, italic=str(style.get("fontStyle", "")).lower() == "italic",
                     color=css_color(style.get("color")))
    fill = css_color(style.get("backgroundColor"))
    if fill:
        cell.fill = PatternFill(fill_type="solid", fgColor=fill)
    horizontal = {"center": "center", "right": "right", "left": "left", "justify": "justify"}.get(
        str(style.get("textAlign", "")).lower())
    vertical = {"middle": "center", "top": "top", "bottom": "bottom"}.get(str(style.get("verticalAlign", "")).lower())
    wrap = str(style.get("whiteSpace", "")).lower() not in ("nowrap", "pre")
    cell.alignment = Alignment(horizontal=horizontal, vertical=vertical, wrap_text=wrap)
    cell.border = Border(top=excel_side(style, "Top"), right=excel_side(style, "Right"),
                         bottom=excel_side(style, "Bottom"), left=excel_side(style, "Left"))


def save_sheet_models(sheets, path):
    wb = Workbook()
    wb.remove(wb.active)
    for name, tables in sheets.items():
        ws = wb.create_sheet(title=name[:31])
        ws.sheet_view.showGridLines = False
        cursor, widths = 1, {}
        for index, table in enumerate(tables):
            first, merges = cursor, []
            for data in table.get("cells") or []:
                r = first + int(data.get("row", 0))
                c = int(data.get("column", 0)) + 1
                rs = max(int(data.get("rowSpan") or 1), 1)
                cs = max(int(data.get("colSpan") or 1), 1)
                cell = ws.cell(row=r, column=c)
                value = data.get("value")
                cell.value = "" if value is None else str(value)
                cell.data_type = "s"
                apply_style(cell, data)
                w = css_number(data.get("widthPx"))
                if w > 0:
                    share = min(max(w / cs / 7.0, 2.0), 80.0)
                    for col in range(c, c + cs):
                        if widths.get(col, 0) < share:
                            ws.column_dimensions[get_column_letter(col)].width = share
                            widths[col] = share
                h = css_number(data.get("heightPx"))
                if h > 0:
                    share = h * 0.75 / rs
                    for row in range(r, r + rs):
                        ws.row_dimensions[row].height = max(ws.row_dimensions[row].height or 0, share)
                if rs > 1 or cs > 1:
                    merges.append((r, c, r + rs - 1, c + cs - 1))
            for r1, c1, r2, c2 in merges:
                ws.merge_cells(start_row=r1, start_column=c1, end_row=r2, end_column=c2)
            cursor += max(int(table.get("rowCount") or 0), 1) + (1 if index + 1 < len(tables) else 0)
        ws.sheet_properties.pageSetUpPr.fitToPage = True
        ws.page_setup.fitToWidth = 1
        ws.page_setup.fitToHeight = 0
    if not wb.worksheets:
        wb.create_sheet("Empty")
    wb.save(path)


BASE, MARK = "发票基础信息", "序号"
SORT_COLUMNS = ("开票日期", "数电发票号码", "发票代码", "发票号码")


def cell_text(value):
    return "" if value is None else str(value).strip()


def sheet_rows(ws):
    return [list(r) for r in ws.iter_rows(values_only=True) if any(cell_text(v) for v in r)]


def find_header_row(rows):
    for i, row in enumerate(rows):
        if any(cell_text(v) == MARK for v in row):
            return i
    return None


def renumber(ws):
    rows = list(ws.iter_rows())
    if len(rows) < 2:
        return
    header = [cell_text(c.value) for c in rows[0]]
    if MARK not in header:
        return
    col, counter = header.index(MARK), 0
    for row in rows[1:]:
        text = cell_text(row[col].value)
        if text and text.isdigit():
            counter += 1
            row[col].value = str(counter)


def resort(ws):
    rows = list(ws.iter_rows())
    if not rows:
        return
    header = [cell_text(c.value) for c in rows[0]]
    if MARK not in header or len(rows) < 2 or SORT_COLUMNS[0] not in header or SORT_COLUMNS[1] not in header:
        return
    values = [[c.value for c in row] for row in rows[1:]]

    def key(row):
        out = []
        for name in SORT_COLUMNS:
            i = header.index(name) if name in header else None
            out.append(cell_text(row[i]) if i is not None and i < len(row) else "")
        return tuple(out)

    values.sort(key=key, reverse=True)
    for row, new in zip(rows[1:], values):
        for cell, value in zip(row, new):
            if not isinstance(cell, MergedCell):  # openpyxl refuses writes into merged cells
                cell.value = value
    renumber(ws)


def merge(parts, destination):
    shutil.copyfile(parts[0], destination)
    base = load_workbook(destination)
    for path in parts[1:]:
        with open(path, "rb") as f:
            part = load_workbook(io.BytesIO(f.read()), read_only=True, data_only=True)
        for position, name in enumerate(part.sheetnames):
            rows = sheet_rows(part[name])
            header = find_header_row(rows)
            start = header + 1 if header is not None else 1
            if name in base.sheetnames:
                target = base[name]
            elif position < len(base.worksheets):
                target = base.worksheets[position]
            else:
                target = base.create_sheet(name)
            for row in rows[start:]:
                target.append(row)
        part.close()
    if BASE in base.sheetnames:
        resort(base[BASE])
    for ws in base.worksheets:
        renumber(ws)
    base.save(destination)
    base.close()


def best(repetitions, job):
    times = []
    for _ in range(repetitions):
        start = time.perf_counter()
        job()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    folder, repetitions = sys.argv[1], int(sys.argv[2])
    jobs = sys.argv[3:] or ["write", "merge", "sheets"]
    if "write" in jobs:
        with open(os.path.join(folder, "model.json"), encoding="utf-8") as f:
            model = json.load(f)
        print("write", best(repetitions, lambda: save_sheet_models(model, os.path.join(folder, "openpyxl-stage.xlsx"))))
    if "merge" in jobs:
        parts = sorted(glob.glob(os.path.join(folder, "part*.xlsx")), key=lambda p: int(re.search(r"(\d+)\.xlsx$", p).group(1)))
        print("merge", best(repetitions, lambda: merge(parts, os.path.join(folder, "openpyxl-merged.xlsx"))))
    if "sheets" in jobs:
        parts = [os.path.join(folder, "many-base.xlsx"), os.path.join(folder, "many-part.xlsx")]
        print("sheets", best(repetitions, lambda: merge(parts, os.path.join(folder, "openpyxl-many.xlsx"))))


main()
