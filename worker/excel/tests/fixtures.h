#pragma once
// Workbooks made at test time: hand-written packages and portal-shaped invoice exports.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tables/table_model.h"

namespace crawler_cdp::excel::testing {

std::string read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::string& bytes);

// A ZIP archive of the given entries, in order (deflated).
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries);

// The archive with the uncompressed size that its directory and local header
// declare for `entry` set to `size` (its data unchanged), as a crafted download would.
std::string with_declared_size(std::string zip, const std::string& entry, std::uint32_t size);

// A minimal package: one sheet per (name, sheet XML), shared strings when given.
std::string make_package(const std::vector<std::pair<std::string, std::string>>& sheets,
                         const std::string& shared_strings_xml = "",
                         const std::string& styles_xml = "");

// A fresh folder removed with everything in it at the end of the scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

struct ExportInvoice {
  std::string digital_number;  // 数电发票号码
  std::string billed_at;       // 开票日期, "YYYY-MM-DD HH:MM:SS"
  double amount = 0;
};

struct ExportShape {
  bool title_row = true;         // a merged title above the header row
  bool summary_row = true;       // a trailing merged "合计行" with a SUM formula
  bool detail_sheet = true;      // "信息汇总表" with two rows per invoice
  bool dates_as_numbers = true;  // 开票日期 as date-formatted serials, else as text
  int extra_sheets = 0;          // "明细1" ... at the end, each a header and two numbered rows
};

// The shape of the portal's invoice export, written with libxlsxwriter: sheet
// "发票基础信息" with columns 序号, 数电发票号码, 发票代码, 发票号码, 开票日期, 金额.
void write_invoice_export(const std::filesystem::path& path,
                          const std::vector<ExportInvoice>& invoices,
                          const ExportShape& shape = {});

// A run of export parts like the merge benchmark's: billing times rise through the
// parts (oldest part first) and, unless newest_first, within each part too.
struct MergeParts {
  int parts = 10;
  int invoices = 2500;  // per part
  ExportShape shape;
  bool newest_first = false;  // each part's rows newest first, as the portal exports them
  bool odd_texts = false;     // some numbers look like escapes, carry blanks or controls
  int extra_sheets = 0;       // in every part but the first (ExportShape::extra_sheets)
};
// Writes part0.xlsx, part1.xlsx ... into `folder` and returns their paths in order.
std::vector<std::filesystem::path> write_merge_parts(const std::filesystem::path& folder,
                                                     const MergeParts& layout);

// Two export parts whose texts carry malformed UTF-8, as a broken export would: the
// bytes ff fe c3 28 in a shared string, a cut sequence inline, a stray byte in a text
// that needs an escape and in a sheet name, and a character reference to a surrogate.
// Sheet "发票基础信息" of each: 序号, 数电发票号码, 购买方名称, 开票日期, 备注; the later part
// has a second sheet "明细" + byte ff. With `document_rows` the first part's header
// row has a height, which makes its sheet load as a document when edited. Writes
// malformed1.xlsx and malformed2.xlsx into `folder` and returns them in order.
std::vector<std::filesystem::path> write_malformed_text_parts(const std::filesystem::path& folder,
                                                              bool document_rows = false);

// The parts a merge keeps as stored, spoilt in the export at `path` as a broken
// download would spoil them: docProps/core.xml with a byte ff in its creator
// (税务 ff 系统) and a reference to a lone surrogate in its title (发票&#xD800;导出),
// docProps/app.xml with a cut sequence in its application (发票平台 e4 b8) and a NUL
// byte with stray bytes after its root, [Content_Types].xml with a byte fe in an
// extension of its own (bin fe), and a sheet part that the workbook does not list
// (xl/worksheets/sheet9.xml) with a byte ff in a text. What only a strict reader
// refuses too: core.xml's subject "raw U+0001 ref&#2; &nbsp; bare & end", the content
// types with a duplicate attribute, a cut and a control reference, text before their
// root and a second root after it, _rels/.rels in UTF-16 with "--" in a comment, the workbook's
// relationships with a bare "&", a raw U+0001 and "&nbsp;" in an external relationship, and an
// added customXml/item1.xml in UTF-16 with a lone surrogate in its text. Everything else stays.
void spoil_kept_parts(const std::filesystem::path& path);

cdp::TableCell cell_at(int row, int column, std::string value);
// "=not-a-formula" at A1, spanning two columns, 140 x 40 px, with sample_style().
cdp::TableCell styled_anchor();

// A styled sheet model of rows x columns cells (every fifth cell merged over two columns).
cdp::SheetTables styled_sheet_model(int rows, int columns);
cdp::StyleMap sample_style();

}  // namespace crawler_cdp::excel::testing
