"""Opens our workbooks with openpyxl, an independent reader, and merges a workbook that
openpyxl made (the shape of a portal export) with our editor.

usage: peer_check.py <excel_peer_fixtures> <work folder>
"""
import datetime
import os
import shutil
import subprocess
import sys
import zipfile
from xml.etree import ElementTree

import openpyxl
from openpyxl.styles import Alignment, Border, Font, PatternFill, Side

FIXTURES, WORK = sys.argv[1], sys.argv[2]
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def run(*args):
    subprocess.run([FIXTURES, *args], check=True)


def values(ws):
    return [[c.value for c in row] for row in ws.iter_rows()]


def stage_workbook():
    path = os.path.join(WORK, "stage.xlsx")
    run("stage", path)
    wb = openpyxl.load_workbook(path)
    check(wb.sheetnames == ["资产负债表", "资产负债表_2", "_quoted_"], f"stage sheet names {wb.sheetnames}")
    ws = wb["资产负债表"]
    check(ws["A1"].value == "=not-a-formula" and ws["A1"].data_type == "s", f"A1 {ws['A1'].value!r} {ws['A1'].data_type}")
    for ref, expected in [("A2", "0012"), ("B2", "1e5"), ("C2", "_x0041_"), ("A3", "2025-06-10"), ("B3", "TRUE"),
                          ("C5", "第二表")]:
        check(ws[ref].value == expected and ws[ref].data_type == "s", f"{ref} {ws[ref].value!r}")
    check([str(r) for r in ws.merged_cells.ranges] == ["A1:B1"], f"merges {ws.merged_cells.ranges}")
    check(abs(ws.column_dimensions["A"].width - 10.71) < 0.01, f"width {ws.column_dimensions['A'].width}")
    check(ws.row_dimensions[1].height == 30, f"height 1 {ws.row_dimensions[1].height}")
    check(ws.row_dimensions[3].height == 409, f"height 3 {ws.row_dimensions[3].height}")
    check(ws.sheet_view.showGridLines is False, "gridlines shown")
    check(ws.sheet_properties.pageSetUpPr.fitToPage is True, "not fit to page")
    check(ws.page_setup.fitToWidth in (1, None) and ws.page_setup.fitToHeight == 0, "fit to width/height")
    a1 = ws["A1"]
    check(a1.font.b and a1.font.i and a1.font.name == "SimSun" and a1.font.sz == 12, f"font {a1.font}")
    check(a1.font.color is not None and a1.font.color.rgb == "FF000000", f"font colour {a1.font.color}")
    check(a1.fill.fgColor.rgb == "FFFFF2CC" and a1.fill.fill_type == "solid", f"fill {a1.fill}")
    check(a1.alignment.horizontal == "center" and a1.alignment.vertical == "center", f"alignment {a1.alignment}")
    check(a1.border.bottom.style == "medium" and a1.border.left.style == "thin", f"border {a1.border}")


def summary_workbook():
    path = os.path.join(WORK, "summary.xlsx")
    run("summary", path)
    wb = openpyxl.load_workbook(path)
    check(wb.sheetnames == ["税务通知书"], f"summary sheets {wb.sheetnames}")
    ws = wb["税务通知书"]
    rows = [[v if v is not None else "" for v in row] for row in values(ws)]
    check(rows[0] == ["序号", "标题", "状态", "接收时间", "文件名"], f"summary header {rows[0]}")
    check(rows[1] == ["1", "《责令限期改正通知书》", "未读", "2026-04-21 09:57:49", "税务通知书_01_责令限期改正通知书.pdf"],
          f"summary row 2 {rows[1]}")
    check(rows[2][:3] == ["2", "《税务行政处罚通知书》", "已读"] and rows[2][3:] in ([], ["", ""]), f"summary row 3 {rows[2]}")
    check(ws["A2"].data_type == "s", "sequence number is not text")


def merged_export():
    folder = os.path.join(WORK, "export")
    run("export-merge", folder)
    wb = openpyxl.load_workbook(os.path.join(folder, "merged.xlsx"))
    check(wb.sheetnames == ["发票基础信息", "信息汇总表"], f"merged sheets {wb.sheetnames}")
    ws = wb["发票基础信息"]
    data = values(ws)
    seq = [r[0] for r in data[2:]]
    check(seq == ["1", "2", "3", "4", "合计行", "合计行", "合计行"], f"merged 序号 {seq}")
    numbers = [r[1] for r in data[2:6]]
    check(numbers == ["25000000000000000003", "25000000000000000004", "25000000000000000001", "25000000000000000002"],
          f"merged order {numbers}")
    check(isinstance(data[2][4], datetime.datetime) and data[2][4] == datetime.datetime(2025, 6, 10, 9, 30),
          f"merged date {data[2][4]!r}")
    merges = sorted(str(r) for r in ws.merged_cells.ranges)
    check(merges == ["A1:F1", "A7:E7"], f"merged ranges {merges}")
    detail = values(wb["信息汇总表"])
    check([r[0] for r in detail[1:]] == [str(i) for i in range(1, 9)], f"detail 序号 {[r[0] for r in detail]}")


def escaped_texts_merge():
    folder = os.path.join(WORK, "escapes")
    run("escape-merge", folder)
    ws = openpyxl.load_workbook(os.path.join(folder, "merged.xlsx"))["发票基础信息"]
    numbers = [r[1] for r in values(ws)[1:]]
    check(numbers == ["_x0042_", "_x0041_"], f"escape-like texts after the merge {numbers}")


def malformed_texts_merge():
    folder = os.path.join(WORK, "malformed")
    run("malformed-merge", folder)
    wb = openpyxl.load_workbook(os.path.join(folder, "merged.xlsx"))
    r = "\ufffd"
    check(wb.sheetnames == ["发票基础信息", "明细" + r], f"malformed merge sheets {wb.sheetnames}")
    rows = [[str(v) if v is not None else "" for v in row] for row in values(wb["发票基础信息"])]
    check([row[2] for row in rows] == ["购买方名称", r * 3 + "(方", "丁_x0041_" + r, "甲" + r + "公司"],
          f"malformed buyers {[row[2] for row in rows]}")
    check([row[4] for row in rows] == ["备注", "丙" + r * 2, r + "x", "乙" + r + "("],
          f"malformed notes {[row[4] for row in rows]}")
    check(values(wb["明细" + r]) == [[1, "x" + r]], f"malformed detail {values(wb['明细' + r])}")


def spoilt_parts_merge():
    """Parts that the merge keeps as stored, spoilt in both exports: every XML part of the
    merged workbook parses with expat, openpyxl opens it, and LibreOffice converts it when
    it is installed."""
    folder = os.path.join(WORK, "spoilt")
    run("spoilt-merge", folder)
    merged = os.path.join(folder, "merged.xlsx")
    with zipfile.ZipFile(merged) as package:
        for name in package.namelist():
            if name.endswith((".xml", ".rels")):
                try:
                    ElementTree.fromstring(package.read(name))
                except ElementTree.ParseError as e:
                    check(False, f"spoilt merge part {name}: {e}")
    wb = openpyxl.load_workbook(merged)
    r = "\ufffd"
    check(wb.properties.creator == "税务" + r + "系统", f"spoilt merge creator {wb.properties.creator!r}")
    check(wb.properties.title == "发票" + r + "导出", f"spoilt merge title {wb.properties.title!r}")
    numbers = [row[1] for row in values(wb["发票基础信息"])[2:5]]
    check(numbers == ["25000000000000000003", "25000000000000000001", "25000000000000000002"],
          f"spoilt merge rows {numbers}")
    office = shutil.which("soffice") or shutil.which("libreoffice")
    if office:
        out = os.path.join(folder, "csv")
        subprocess.run([office, "--headless", f"-env:UserInstallation=file://{folder}/lo-profile",
                        "--convert-to", "csv", "--outdir", out, merged], check=True, capture_output=True,
                       timeout=300)
        with open(os.path.join(out, "merged.csv"), encoding="utf-8", errors="replace") as f:
            text = f.read()
        check("25000000000000000003" in text, "LibreOffice read no invoice of the spoilt merge")


def openpyxl_export(path, invoices, title="发票基础信息"):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = title
    ws.append(["发票基础信息"])
    ws.merge_cells("A1:F1")
    ws["A1"].font = Font(bold=True, size=16)
    ws["A1"].alignment = Alignment(horizontal="center")
    header = ["序号", "数电发票号码", "发票代码", "发票号码", "开票日期", "金额"]
    ws.append(header)
    thin = Side(style="thin")
    for cell in ws[2]:
        cell.font = Font(bold=True, color="FF1F4E78")
        cell.fill = PatternFill("solid", fgColor="FFDDEBF7")
        cell.border = Border(top=thin, bottom=thin, left=thin, right=thin)
    for i, (number, when, amount) in enumerate(invoices, 1):
        ws.append([i, number, None, None, when, amount])
        ws.cell(row=ws.max_row, column=5).number_format = "yyyy-mm-dd hh:mm:ss"
        ws.cell(row=ws.max_row, column=6).number_format = "#,##0.00"
    last = ws.max_row
    ws.append(["合计行", None, None, None, None, f"=SUM(F3:F{last})"])
    ws.column_dimensions["B"].width = 26
    ws.freeze_panes = "A3"
    other = wb.create_sheet("信息汇总表")
    other.append(["序号", "数电发票号码", "货物名称"])
    for i, (number, _, _) in enumerate(invoices, 1):
        other.append([i, number, "服务"])
    wb.save(path)


def openpyxl_made_parts():
    folder = os.path.join(WORK, "openpyxl")
    os.makedirs(folder, exist_ok=True)
    p1, p2 = os.path.join(folder, "p1.xlsx"), os.path.join(folder, "p2")
    openpyxl_export(p1, [("25000000000000000011", datetime.datetime(2025, 1, 5, 10), 100.25),
                         ("25000000000000000012", datetime.datetime(2025, 1, 3, 8, 15, 30), 7)])
    openpyxl_export(p2, [("25000000000000000021", datetime.datetime(2025, 2, 1, 9), 12345678.5)])
    count = subprocess.run([FIXTURES, "count", p1], check=True, capture_output=True, text=True).stdout.strip()
    check(count == "2", f"count of an openpyxl part {count}")
    out = os.path.join(folder, "merged.xlsx")
    run("merge", out, p1, p2)
    wb = openpyxl.load_workbook(out)
    check(wb.sheetnames == ["发票基础信息", "信息汇总表"], f"openpyxl merge sheets {wb.sheetnames}")
    ws = wb["发票基础信息"]
    data = values(ws)
    check([r[0] for r in data[2:]] == ["1", "2", "3", "合计行", "合计行"], f"openpyxl merge 序号 {[r[0] for r in data]}")
    check([r[1] for r in data[2:5]] == ["25000000000000000021", "25000000000000000011", "25000000000000000012"],
          f"openpyxl merge order {[r[1] for r in data]}")
    check(data[2][4] == datetime.datetime(2025, 2, 1, 9) and data[4][4] == datetime.datetime(2025, 1, 3, 8, 15, 30),
          f"openpyxl merge dates {[r[4] for r in data]}")
    check(data[2][5] == 12345678.5, f"amount {data[2][5]!r}")
    # Formatting of the base stays: title merge and font, header font/fill/border, widths, panes, formats.
    check("A1:F1" in [str(r) for r in ws.merged_cells.ranges], f"title merge {ws.merged_cells.ranges}")
    check(ws["A1"].font.b and ws["A1"].font.sz == 16, "title font lost")
    h = ws["B2"]
    check(h.font.b and h.font.color.rgb == "FF1F4E78" and h.fill.fgColor.rgb == "FFDDEBF7" and h.border.top.style == "thin",
          "header formatting lost")
    check(ws.column_dimensions["B"].width == 26, f"width {ws.column_dimensions['B'].width}")
    check(ws.freeze_panes == "A3", f"panes {ws.freeze_panes}")
    check(ws["E3"].number_format == "yyyy-mm-dd hh:mm:ss", f"date format {ws['E3'].number_format}")
    formulas = [r[5] for r in data if isinstance(r[5], str) and r[5].startswith("=")]
    check(formulas == ["=SUM(F3:F4)"], f"formulas {formulas}")
    detail = values(wb["信息汇总表"])
    check([r[0] for r in detail[1:]] == ["1", "2", "3"], f"openpyxl detail {detail}")


os.makedirs(WORK, exist_ok=True)
try:
    stage_workbook()
    summary_workbook()
    merged_export()
    escaped_texts_merge()
    malformed_texts_merge()
    spoilt_parts_merge()
    openpyxl_made_parts()
finally:
    shutil.rmtree(WORK, ignore_errors=True)

for f in failures:
    print("FAIL:", f)
print("peer check:", "failed" if failures else "passed")
sys.exit(1 if failures else 0)
