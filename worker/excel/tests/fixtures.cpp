/*
 * Builds the test inputs as bytes on disk or in memory, by two routes. Realistic invoice workbooks
 * go through libxlsxwriter, while deliberately broken ones are put together as raw XML strings and
 * zipped with libzip, so that bad bytes reach the file exactly as typed. Table models for the
 * sheet writer are filled in directly and touch no file. Failures of file, archive and workbook
 * calls that are checked here surface as std::runtime_error, so a test stops at its setup instead
 * of running on half-made input. Content is deterministic; just the temporary folder names are
 * random.
 */
#include "fixtures.h"

#include <xlsxwriter.h>
#include <zip.h>

#include "excel/zip_package.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <tuple>

namespace crawler_cdp::excel::testing {

// Reads in binary mode, so bytes come back unchanged; an empty file gives an empty string, while
// one that cannot be opened throws.
std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Truncates and rewrites the existing file in place, so a hard link to `path` would see the new
// bytes too. Tests use this to set up files, not to replace them whole.
void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open ends up here as well: writing to an unopened stream leaves it in a failed state.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Builds the archive in a libzip memory buffer and copies it out at the end, so no temporary file
// is needed.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &error);
  // The archive takes over one reference to the source and drops it on close. This extra one keeps
  // the buffer alive so the finished bytes can be read afterwards.
  zip_source_keep(src);
  zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &error);
  if (!za) throw std::runtime_error("zip_open_from_source");
  // Bound by reference on purpose: libzip is handed a pointer into the caller's string, so a copy
  // made per iteration would be gone before the data is read.
  for (const auto& [name, content] : entries) {
    // The last argument, 0, tells libzip not to free the buffer. It does not copy it either, so
    // the contents must stay unchanged until zip_close.
    zip_source_t* s = zip_source_buffer(za, content.data(), content.size(), 0);
    if (zip_file_add(za, name.c_str(), s, ZIP_FL_ENC_UTF_8) < 0)
      throw std::runtime_error("zip_file_add");
  }
  // Entries are read, compressed and written only here, so the size and bytes of the archive are
  // not known before this call succeeds.
  if (zip_close(za) != 0) throw std::runtime_error("zip_close");
  zip_stat_t st;
  zip_source_stat(src, &st);
  std::string out(st.size, '\0');
  zip_source_open(src);
  zip_source_read(src, out.data(), out.size());
  zip_source_close(src);
  // Drops the reference kept above, which frees the buffer; the bytes are already in `out`.
  zip_source_free(src);
  zip_error_fini(&error);
  return out;
}

// Patches a private copy of the archive in two passes, first over the central directory records,
// then over the local headers, which hold the same fields at different offsets. An entry name that
// does not occur leaves the archive as it was.
std::string with_declared_size(std::string zip, const std::string& entry, std::uint32_t size) {
  // ZIP numbers are little-endian: bytes 0d 00 give 13. Going through unsigned char keeps bytes of
  // 80 and above from being sign-extended.
  const auto u16 = [&zip](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(zip[at])) |
           static_cast<std::size_t>(static_cast<unsigned char>(zip[at + 1])) << 8;
  };
  // Writes the low byte first: 0x01020304 is stored as 04 03 02 01.
  const auto put32 = [&zip, size](std::size_t at) {
    for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<char>((size >> (8 * i)) & 0xff);
  };
  // Central directory records: name length at 28, name at 46, size at 24; local
  // headers: name length at 26, name at 30, size at 22.
  for (const auto& [signature, size_at, length_at, name_at] :
       {std::tuple<std::string, std::size_t, std::size_t, std::size_t>{"PK\x01\x02", 24, 28, 46},
        {"PK\x03\x04", 22, 26, 30}}) {
    // Searching on from `at + 4` steps past the signature just seen, so the loop ends and every
    // record is visited.
    for (std::size_t at = zip.find(signature); at != std::string::npos;
         at = zip.find(signature, at + 4)) {
      // The name is compared at the length its record declares, so asking for "a.xml" does not
      // touch "a.xml.rels".
      if (zip.compare(at + name_at, u16(at + length_at), entry) == 0 &&
          u16(at + length_at) == entry.size())
        put32(at + size_at);
    }
  }
  return zip;
}

// Collects the content types, workbook and relationships side by side while walking the sheets,
// because each sheet must appear in all three under matching ids. Names and XML are pasted in
// without escaping: callers escape what should be valid and can pass malformed text through
// untouched.
std::string make_package(const std::vector<std::pair<std::string, std::string>>& sheets,
                         const std::string& shared_strings_xml, const std::string& styles_xml) {
  std::string types =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" "
      "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/xl/workbook.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/"
      ">";
  std::string workbook =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook "
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>";
  std::string rels =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  std::vector<std::pair<std::string, std::string>> entries;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    // One number ties the pieces together: the first sheet gets sheetId 1, rId1 and
    // xl/worksheets/sheet1.xml.
    std::string n = std::to_string(i + 1);
    types += "<Override PartName=\"/xl/worksheets/sheet" + n +
             ".xml\" "
             "ContentType=\"application/"
             "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    workbook +=
        "<sheet name=\"" + sheets[i].first + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels +=
        "<Relationship Id=\"rId" + n +
        "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
        "Target=\"worksheets/sheet" +
        n + ".xml\"/>";
    entries.emplace_back("xl/worksheets/sheet" + n + ".xml", sheets[i].second);
  }
  // An empty string means no such part. Otherwise the content type, the relationship and the entry
  // go in together, since a reader needs all three to find it.
  if (!shared_strings_xml.empty()) {
    types +=
        "<Override PartName=\"/xl/sharedStrings.xml\" "
        "ContentType=\"application/"
        "vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>";
    // The ids rIdS here and rIdT below cannot clash with the sheets' rId1, rId2 and so on.
    rels +=
        "<Relationship Id=\"rIdS\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
        "sharedStrings\" Target=\"sharedStrings.xml\"/>";
    entries.emplace_back("xl/sharedStrings.xml", shared_strings_xml);
  }
  if (!styles_xml.empty()) {
    types +=
        "<Override PartName=\"/xl/styles.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>";
    rels +=
        "<Relationship Id=\"rIdT\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
        "Target=\"styles.xml\"/>";
    entries.emplace_back("xl/styles.xml", styles_xml);
  }
  types += "</Types>";
  workbook += "</sheets></workbook>";
  rels += "</Relationships>";
  // These go in last because their strings are complete only now, but at the front, so that
  // [Content_Types].xml is the first entry of the archive.
  entries.insert(entries.begin(),
                 {{"[Content_Types].xml", types},
                  {"_rels/.rels",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
                   "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                   "<Relationship Id=\"rId1\" "
                   "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                   "officeDocument\" Target=\"xl/workbook.xml\"/>"
                   "</Relationships>"},
                  {"xl/workbook.xml", workbook},
                  {"xl/_rels/workbook.xml.rels", rels}});
  return make_zip(entries);
}

// Two random numbers in the name keep test processes running side by side out of each other's
// folders.
TempDir::TempDir() {
  std::random_device rd;
  path_ = std::filesystem::temp_directory_path() /
          ("gh-excel-test-" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(path_);
}

// Uses the error_code overload and ignores the result, since a destructor must not throw while a
// failing test unwinds.
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

namespace {

// Starts from zeros, so parts missing from the text stay 0: "2025-01-05" alone gives midnight.
// Seconds are read with %lf because libxlsxwriter keeps them as a double.
lxw_datetime parse_datetime(const std::string& s) {
  lxw_datetime dt{};
  std::sscanf(s.c_str(), "%d-%d-%d %d:%d:%lf", &dt.year, &dt.month, &dt.day, &dt.hour, &dt.min,
              &dt.sec);
  return dt;
}

// Turns a libxlsxwriter error code into an exception, so a rejected cell fails the test at once
// instead of leaving a gap in the workbook.
void ok(lxw_error e) {
  if (e != LXW_NO_ERROR) throw std::runtime_error(lxw_strerror(e));
}

}  // namespace

// Writes the sheets in a fixed order: the invoice sheet, then the detail sheet, then the extra
// ones. Rows and columns are zero-based in the library calls but one-based in formula text.
void write_invoice_export(const std::filesystem::path& path,
                          const std::vector<ExportInvoice>& invoices, const ExportShape& shape) {
  lxw_workbook* wb = workbook_new(path.string().c_str());
  // A fixed creation time: the same invoices give the same bytes on every run.
  lxw_doc_properties properties{};
  properties.created = 1750000000;
  ok(workbook_set_properties(wb, &properties));
  lxw_format* title = workbook_add_format(wb);
  format_set_bold(title);
  format_set_font_size(title, 16);
  format_set_align(title, LXW_ALIGN_CENTER);
  lxw_format* head = workbook_add_format(wb);
  format_set_bold(head);
  format_set_pattern(head, LXW_PATTERN_SOLID);
  format_set_bg_color(head, 0xDDEBF7);
  format_set_border(head, LXW_BORDER_THIN);
  lxw_format* body = workbook_add_format(wb);
  format_set_border(body, LXW_BORDER_THIN);
  lxw_format* date = workbook_add_format(wb);
  format_set_border(date, LXW_BORDER_THIN);
  format_set_num_format(date, "yyyy-mm-dd hh:mm:ss");
  lxw_format* money = workbook_add_format(wb);
  format_set_border(money, LXW_BORDER_THIN);
  format_set_num_format(money, "0.00");

  lxw_worksheet* ws = workbook_add_worksheet(wb, "发票基础信息");
  worksheet_set_column(ws, 1, 1, 24, nullptr);
  worksheet_set_column(ws, 4, 4, 20, nullptr);
  // `r` is the header's row: 0, or 1 when a title sits above it.
  lxw_row_t r = 0;
  if (shape.title_row) {
    ok(worksheet_merge_range(ws, 0, 0, 0, 5, "发票基础信息", title));
    r = 1;
  }
  const char* headers[] = {"序号", "数电发票号码", "发票代码", "发票号码", "开票日期", "金额"};
  for (int c = 0; c < 6; ++c)
    ok(worksheet_write_string(ws, r, static_cast<lxw_col_t>(c), headers[c], head));
  // With a title the data starts at zero-based row 2, which is row 3 in Excel; without one it
  // starts at row 1.
  const lxw_row_t first_data = r + 1;
  for (std::size_t i = 0; i < invoices.size(); ++i) {
    lxw_row_t row = first_data + static_cast<lxw_row_t>(i);
    ok(worksheet_write_number(ws, row, 0, static_cast<double>(i + 1), body));
    // Written as text because a cell number is a double and could not hold all the digits of a
    // 20-digit invoice number.
    ok(worksheet_write_string(ws, row, 1, invoices[i].digital_number.c_str(), body));
    // The border format matters: libxlsxwriter skips a blank cell without a format, and these
    // columns would then have no cells at all.
    ok(worksheet_write_blank(ws, row, 2, body));
    ok(worksheet_write_blank(ws, row, 3, body));
    if (shape.dates_as_numbers) {
      lxw_datetime dt = parse_datetime(invoices[i].billed_at);
      ok(worksheet_write_datetime(ws, row, 4, &dt, date));
    } else {
      ok(worksheet_write_string(ws, row, 4, invoices[i].billed_at.c_str(), body));
    }
    ok(worksheet_write_number(ws, row, 5, invoices[i].amount, money));
  }
  if (shape.summary_row) {
    // The summary follows the last invoice directly. Its zero-based row equals the one-based row
    // of that invoice, which is why the formula below uses `row` as it is: with a title and three
    // invoices, first_data is 2, row is 5 and the formula is =SUM(F3:F5).
    lxw_row_t row = first_data + static_cast<lxw_row_t>(invoices.size());
    ok(worksheet_merge_range(ws, row, 0, row, 4, "合计行", head));
    double sum = 0;
    for (const auto& inv : invoices) sum += inv.amount;
    std::string formula =
        "=SUM(F" + std::to_string(first_data + 1) + ":F" + std::to_string(row) + ")";
    // The library does not calculate formulas, so the sum is stored as the cached result for
    // readers that do not recalculate.
    ok(worksheet_write_formula_num(ws, row, 5, formula.c_str(), money, sum));
  }

  if (shape.detail_sheet) {
    lxw_worksheet* ds = workbook_add_worksheet(wb, "信息汇总表");
    const char* dh[] = {"序号", "数电发票号码", "货物名称", "金额"};
    for (int c = 0; c < 4; ++c)
      ok(worksheet_write_string(ds, 0, static_cast<lxw_col_t>(c), dh[c], head));
    lxw_row_t row = 1;
    int seq = 0;
    for (const auto& inv : invoices) {
      // Each invoice is split into two rows of half its amount, so the pair adds up to the
      // invoice. `seq` runs on across invoices: the second one gets 3 and 4.
      for (int k = 0; k < 2; ++k, ++row) {
        ok(worksheet_write_number(ds, row, 0, ++seq, body));
        ok(worksheet_write_string(ds, row, 1, inv.digital_number.c_str(), body));
        ok(worksheet_write_string(ds, row, 2, k == 0 ? "服务费" : "材料费", body));
        ok(worksheet_write_number(ds, row, 3, inv.amount / 2, money));
      }
    }
  }
  // Sheets are numbered from 1, and each carries its own name in column B, which shows later which
  // sheet a row came from.
  for (int s = 1; s <= shape.extra_sheets; ++s) {
    const std::string name = "明细" + std::to_string(s);
    lxw_worksheet* es = workbook_add_worksheet(wb, name.c_str());
    ok(worksheet_write_string(es, 0, 0, "序号", head));
    ok(worksheet_write_string(es, 0, 1, "项目", head));
    for (lxw_row_t r = 1; r <= 2; ++r) {
      ok(worksheet_write_number(es, r, 0, r, body));
      ok(worksheet_write_string(es, r, 1, name.c_str(), body));
    }
  }
  // libxlsxwriter builds and saves the file in this call and frees the workbook, so an unwritable
  // path is reported here and `wb` must not be used afterwards.
  ok(workbook_close(wb));
}

// Generates every invoice from one running index, so the same layout gives the same parts on each
// run.
std::vector<std::filesystem::path> write_merge_parts(const std::filesystem::path& folder,
                                                     const MergeParts& layout) {
  std::vector<std::filesystem::path> parts;
  for (int p = 0; p < layout.parts; ++p) {
    std::vector<ExportInvoice> invoices;
    for (int i = 0; i < layout.invoices; ++i) {
      // Counts on across parts, which keeps the invoice numbers distinct over the whole set.
      const int n = p * layout.invoices + i;
      const int minute = n * 7;
      char when[32];
      // Invoices are seven minutes apart. With 2500 per part, the first one of part 1 has n = 2500
      // and minute = 17500, which prints as 2025-01-13 03:40:00. Taking the day modulo 28 keeps it
      // valid in every month.
      std::snprintf(when, sizeof when, "2025-%02d-%02d %02d:%02d:00", 1 + (minute / 40000) % 12,
                    1 + (minute / 1440) % 28, (minute / 60) % 24, minute % 60);
      char number[32];
      std::snprintf(number, sizeof number, "2532%016d", n);
      std::string digital = number;
      // Both arrays are indexed by n % 7 and must keep the same length. Remainder 0 leaves the
      // number plain, 2 puts a space before and a tab after it, and 6 gives "_x00", the number,
      // then "4a_", which only resembles an escape.
      if (layout.odd_texts) {
        const char* odd[] = {"", "_x0041_", " ", "", "&<>\"'", "\r\n", "_x00"};
        const char* tail[] = {"", "", "\t", "\x01", "", " 续", "4a_"};
        digital = odd[n % 7] + digital + tail[n % 7];
      }
      // `i` restarts in each part, so amounts repeat between parts while numbers do not. Odd texts
      // also add quarters: n = 3 in the first part gives 103.75.
      invoices.push_back({digital, when, 100.0 + i + (layout.odd_texts ? (n % 4) * 0.25 : 0)});
    }
    // Reverses finished records, so each number keeps its own time and amount.
    if (layout.newest_first) std::reverse(invoices.begin(), invoices.end());
    parts.push_back(folder / ("part" + std::to_string(p) + ".xlsx"));
    ExportShape shape = layout.shape;
    // Overrides the shape for later parts only; the first keeps whatever layout.shape.extra_sheets
    // says.
    if (p > 0) shape.extra_sheets = layout.extra_sheets;
    write_invoice_export(parts.back(), invoices, shape);
  }
  return parts;
}

// Lists every key of STYLE_KEYS in its order with an empty value first, then fills in some, so the
// map always has the full set of keys.
cdp::StyleMap sample_style() {
  cdp::StyleMap style;
  for (const auto& [key, css] : cdp::STYLE_KEYS) style.emplace_back(std::string(key), "");
  // Changes existing entries only; a key that STYLE_KEYS does not have is ignored without an
  // error.
  auto set = [&](std::string_view key, std::string value) {
    for (auto& [k, v] : style)
      if (k == key) v = std::move(value);
  };
  set("fontFamily", "'SimSun', serif");
  set("fontSize", "16px");
  set("fontWeight", "700");
  set("fontStyle", "italic");
  set("color", "rgb(0, 0, 0)");
  set("backgroundColor", "rgb(255, 242, 204)");
  set("textAlign", "center");
  set("verticalAlign", "middle");
  set("whiteSpace", "nowrap");
  // Gives all four sides the same border. The bottom width is replaced by 2px after the loop, so
  // that call has to stay behind it.
  for (const char* side : {"Top", "Right", "Bottom", "Left"}) {
    set(std::string("border") + side + "Style", "solid");
    set(std::string("border") + side + "Width", "1px");
    set(std::string("border") + side + "Color", "rgb(0, 0, 0)");
  }
  set("borderBottomWidth", "2px");
  return style;
}

// The XML is written by hand and passed through make_package, since the malformed bytes must
// arrive in the parts unescaped and unchecked.
std::vector<std::filesystem::path> write_malformed_text_parts(const std::filesystem::path& folder,
                                                              bool document_rows) {
  const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  // `t` goes in raw, so "&#xD800;" ends up as a character reference and not as literal text.
  auto text = [](const std::string& ref, const std::string& t) {
    return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + t + "</t></is></c>";
  };
  // `index` counts from 0 in the part's own shared string list, so the order of the <si> items
  // below must match the indexes used in the cells.
  auto shared = [](const std::string& ref, int index) {
    return "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string(index) + "</v></c>";
  };
  auto sheet = [&](const std::string& rows) {
    return "<worksheet xmlns=\"" + ns + "\"><sheetData>" + rows + "</sheetData></worksheet>";
  };
  auto header = [&](bool tall) {
    return std::string("<row r=\"1\"") + (tall ? " ht=\"30\" customHeight=\"1\"" : "") + ">" +
           shared("A1", 0) + text("B1", "数电发票号码") + text("C1", "购买方名称") +
           text("D1", "开票日期") + text("E1", "备注") + "</row>";
  };
  // The buyer and the note come in as whole cells, so that they can be inline or shared; their
  // references must name the same row `r`. Column A holds r - 1, so row 2 is number 1.
  auto row = [&](int r, const std::string& number, const std::string& buyer,
                 const std::string& when, const std::string& note) {
    const std::string n = std::to_string(r);
    return "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + std::to_string(r - 1) + "</v></c>" +
           text("B" + n, number) + buyer + text("D" + n, when) + note + "</row>";
  };
  const std::vector<std::filesystem::path> parts{folder / "malformed1.xlsx",
                                                 folder / "malformed2.xlsx"};
  // The malformed inline text is in C2 and the malformed shared one, index 1, in E2, so both
  // storage forms occur in one row.
  write_bytes(
      parts[0],
      make_package(
          {{"发票基础信息",
            sheet(header(document_rows) + row(2, "25000000000000000001", text("C2", "甲\xff公司"),
                                              "2025-01-05 10:00:00", shared("E2", 1)))}},
          "<sst xmlns=\"" + ns + "\"><si><t>序号</t></si><si><t>乙\xc3\x28</t></si></sst>"));
  // Rows 2 and 3 use shared strings 1 and 2, and their dates run backwards, June before March. In
  // the last string _x005F_ stands for an escaped underscore, so it reads as 丁_x0041_ plus the
  // stray byte, not as 丁A.
  write_bytes(
      parts[1],
      make_package({{"发票基础信息", sheet(header(false) +
                                           row(2, "25000000000000000002", shared("C2", 1),
                                               "2025-06-10 09:30:00", text("E2", "丙\xe4\xb8")) +
                                           row(3, "25000000000000000003", shared("C3", 2),
                                               "2025-03-01 00:00:00", text("E3", "&#xD800;x")))},
                    {"明细\xff", sheet("<row r=\"1\">" + text("A1", "序号") + text("B1", "项目") +
                                       "</row><row r=\"2\"><c r=\"A2\"><v>1</v></c>" +
                                       text("B2", "x\xfe") + "</row>")}},
                   "<sst xmlns=\"" + ns +
                       "\"><si><t>序号</t></si><si><t>\xff\xfe\xc3\x28方</t></si>"
                       "<si><t>丁_x005F_x0041_\xff</t></si></sst>"));
  return parts;
}

cdp::TableCell cell_at(int row, int column, std::string value) {
  cdp::TableCell c;
  c.row = row;
  c.column = column;
  c.value = std::move(value);
  return c;
}

// Only the anchor is returned; the second column it spans gets no cell of its own.
cdp::TableCell styled_anchor() {
  cdp::TableCell anchor = cell_at(0, 0, "=not-a-formula");
  anchor.colSpan = 2;
  anchor.widthPx = 140;
  anchor.heightPx = 40;
  anchor.style = sample_style();
  return anchor;
}

// Produces one sheet with one table, row by row, with sizes and styles on every cell so that a
// writer has realistic formatting work to do.
cdp::SheetTables styled_sheet_model(int rows, int columns) {
  cdp::TableModel table;
  table.rowCount = rows;
  table.columnCount = columns;
  const cdp::StyleMap base = sample_style();
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      cdp::TableCell cell;
      cell.row = r;
      cell.column = c;
      // Values encode their position: row 2, column 3 holds "2003.00", so a misplaced cell is easy
      // to spot.
      cell.value = r == 0 ? "栏次" + std::to_string(c) : std::to_string(r * 1000 + c) + ".00";
      cell.widthPx = 90;
      cell.heightPx = 24;
      cell.style = base;
      // Index 0 is whichever key STYLE_KEYS lists first, so reordering those keys changes what
      // this line sets.
      if ((r + c) % 3 == 0) cell.style[0].second = "rgb(221, 235, 247)";  // a few fills
      // Merges happen in rows 0, 5, 10 and so on, from even columns. With 10 columns such a row
      // has five cells; with 5 it has merges at columns 0 and 2 and a single cell at 4, because a
      // span must not pass the last column.
      if (r % 5 == 0 && c % 2 == 0 && c + 1 < columns) {
        cell.colSpan = 2;
        table.cells.push_back(cell);
        // Skips the column the span covers, so no cell lies under a merge.
        ++c;
        continue;
      }
      table.cells.push_back(std::move(cell));
    }
  }
  return {{"资产负债表", {std::move(table)}}};
}

// Reads the whole archive, copies its entries in order with some of them altered, appends two new
// ones and writes the result over the same path.
void spoil_kept_parts(const std::filesystem::path& path) {
  const std::string core =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<cp:coreProperties "
      "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
      "<dc:title>发票&#xD800;导出</dc:title><dc:creator>税务\xff系统</dc:creator>"
      "<dc:subject>raw\x01 ref&#2; &nbsp; bare & end</dc:subject>"
      "<dcterms:created xsi:type=\"dcterms:W3CDTF\">2025-06-01T00:00:00Z</dcterms:created>"
      "</cp:coreProperties>";
  // Joined from pieces because a NUL inside a literal would end the string there; std::string(1,
  // '\0') adds it as a real byte.
  const std::string app =
      std::string(
          "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
          "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/"
          "extended-properties\"><Application>发票平台\xe4\xb8</Application></Properties>") +
      std::string(1, '\0') + "\xff<junk";
  const std::string unlisted =
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
      "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>旧\xff表</t></is></c></row>"
      "</sheetData></worksheet>";
  // Little-endian UTF-16 made by adding a zero byte to each character, which is right for ASCII
  // input only. Each call also puts the byte order mark ff fe in front, including for the comment
  // inserted into _rels/.rels.
  auto utf16 = [](const std::string& ascii) {
    std::string out = "\xff\xfe";
    for (char c : ascii) {
      out += c;
      out += '\0';
    }
    return out;
  };
  xlsx::ZipPackage zip(read_bytes(path));
  std::vector<std::pair<std::string, std::string>> entries;
  for (const std::string& name : zip.names()) {
    std::string bytes = zip.read(name).value_or("");
    // Replacement depends on the name being present: an export without this part does not gain
    // one.
    if (name == "docProps/core.xml") bytes = core;
    if (name == "docProps/app.xml") bytes = app;
    if (name == "[Content_Types].xml") {
      const std::size_t at = bytes.find("<Default ");
      // Without this check a missing tag would make insert fail with a less telling out_of_range
      // error.
      if (at == std::string::npos) throw std::runtime_error("no content type default");
      bytes.insert(at,
                   "<Default Extension=\"bin\xfe\" ContentType=\"application/octet-stream\" "
                   "ContentType=\"application/x-twice\"/>"
                   "<Default Extension=\"b&amp\" ContentType=\"application/x-&#1;\"/>");
      const std::size_t root = bytes.find("<Types");
      bytes.insert(root, "junk ");
      bytes += "<Types/>";
    }
    if (name == "_rels/.rels") {
      // Removes the old declaration, since the new one naming UTF-16 has to come first and a
      // document can have only one.
      if (bytes.rfind("<?xml", 0) == 0) bytes.erase(0, bytes.find("?>") + 2);
      // The conversion comes before the comment is inserted, because the search for the closing
      // tag looks for "</" in its two-byte form.
      bytes = utf16("<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"yes\"?>" + bytes);
      // "--" in a comment: our reader passes over it, a strict one does not.
      bytes.insert(bytes.rfind(std::string("<\0/\0", 4)), utf16("<!-- a -- b -->"));
    }
    // The last "</" is the root's closing tag, so the new relationship becomes its last child.
    if (name == "xl/_rels/workbook.xml.rels")
      bytes.insert(bytes.rfind("</"),
                   "<Relationship Id=\"rId90\" Type=\"http://example.com/x&y\" "
                   "Target=\"../custom\x01&nbsp;.xml\" TargetMode=\"External\"/>");
    entries.emplace_back(name, std::move(bytes));
  }
  entries.emplace_back("xl/worksheets/sheet9.xml", unlisted);
  // A part no reader of ours reads, in UTF-16 with a lone surrogate in a text.
  std::string item = utf16("<ds:datastoreItem xmlns:ds=\"urn:x\">item</ds:datastoreItem>");
  // The bytes 00 d8 are U+D800 in little-endian order, half of a pair, placed just before "item".
  // The lengths 9 and 2 are spelled out because both literals contain NULs, and the lowercase
  // "item<" matches the text, not the tag name.
  item.insert(item.find(std::string("i\0t\0e\0m\0<", 9)), std::string("\x00\xd8", 2));
  entries.emplace_back("customXml/item1.xml", item);
  write_bytes(path, make_zip(entries));
}

}  // namespace crawler_cdp::excel::testing
