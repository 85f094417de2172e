// The merged package of fixed inputs, entry by entry, against the package the merge
// wrote when its output was last checked: rework of the merge's internals must not
// change one stored byte (entry names and order, compression, sizes, checksums).
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <map>
#include <string>
#include <vector>

#include "excel/invoice_merge.h"
#include "fixtures.h"

namespace crawler_cdp::excel {
namespace {

using testing::MergeParts;
using testing::TempDir;

// The four figures the archive's directory keeps for an entry. They stand in for its contents:
// describe() takes an entry with all four equal for unchanged and never unpacks it.
struct Stored {
  std::uint16_t method = 0;
  std::uint64_t size = 0, compressed = 0;
  std::uint32_t crc = 0;
};

// Every entry of a ZIP archive in stored order.
std::vector<std::pair<std::string, Stored>> entries(const std::filesystem::path& file) {
  int error = 0;
  zip_t* za = zip_open(file.string().c_str(), ZIP_RDONLY, &error);
  if (!za) throw std::runtime_error("cannot open " + file.string());
  std::vector<std::pair<std::string, Stored>> out;
  // libzip numbers the entries in the order of the archive's directory, so the vector also records
  // their order; a map here would lose it.
  const zip_int64_t n = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    // st.name points into memory owned by the open archive. The pair copies it into a std::string,
    // which has to happen before zip_close.
    out.push_back({st.name, {st.comp_method, st.size, st.comp_size, st.crc}});
  }
  zip_close(za);
  return out;
}

// Reads two bytes, low byte first: 14 00 gives 20. The casts to unsigned char keep a byte of 0x80
// or more from being sign-extended into the high half. A read past the end throws, so a damaged
// offset fails the test with a message.
std::uint16_t le16(const std::string& b, std::size_t at) {
  if (at + 2 > b.size()) throw std::runtime_error("truncated archive");
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}
// The low half comes first, so the bytes 50 4b 01 02 give 0x02014b50, the central directory
// signature checked below. The bounds check is le16's, made for each half.
std::uint32_t le32(const std::string& b, std::size_t at) {
  return le16(b, at) | static_cast<std::uint32_t>(le16(b, at + 2)) << 16;
}

// A digest of the whole archive with the entries' modification times blanked (they
// record when the merge ran); every other byte counts.
std::string package_digest(const std::filesystem::path& file) {
  std::string b = testing::read_bytes(file);
  // Searched from the back because the end record is the last structure of a ZIP archive; the same
  // four bytes earlier, within compressed data, are passed over.
  std::size_t end = b.rfind(std::string("PK\x05\x06", 4));
  if (end == std::string::npos) throw std::runtime_error("no end of central directory");
  // Offset 16 of the end record holds where the central directory starts, offset 10 (read below)
  // how many entries it lists. Walking the directory finds each entry by its recorded offset,
  // without scanning for signatures.
  std::size_t at = le32(b, end + 16);
  for (std::uint16_t i = 0, n = le16(b, end + 10); i < n; ++i) {
    if (le32(b, at) != 0x02014b50) throw std::runtime_error("bad central directory");
    // Offset 42 of a directory record points to the entry's local header. Reading it also proves
    // that the record's 46 fixed bytes exist, so the fill at offset 12 stays inside the string.
    const std::size_t local = le32(b, at + 42);
    if (le32(b, local) != 0x04034b50) throw std::runtime_error("bad local header");
    // Time and date are two bytes each and stored twice: at 12 to 15 in the directory record and
    // at 10 to 13 in the local header. Blanking only one copy would leave a digest that changes
    // from run to run.
    std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(at + 12), 4, '\0');
    std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(local + 10), 4, '\0');
    // The record is 46 fixed bytes followed by name, extra field and comment, whose lengths stand
    // at 28, 30 and 32. For "[Content_Types].xml" (19 characters) with neither of the others, the
    // next record is 65 bytes on.
    at += 46u + le16(b, at + 28) + le16(b, at + 30) + le16(b, at + 32);
  }
  std::uint64_t h = 14695981039346656037ull;  // FNV-1a
  // The product wraps modulo 2^64, as FNV-1a requires. Iterating as unsigned char matters: a
  // negative char would flip the upper bits of h too and give another digest.
  for (unsigned char c : b) h = (h ^ c) * 1099511628211ull;
  char out[64];
  // The width of 16 with leading zeros keeps the digest's form fixed, so a hash with a small value
  // still matches its recorded text.
  std::snprintf(out, sizeof out, "package %zu %016llx\n", b.size(),
                static_cast<unsigned long long>(h));
  return out;
}

// One line per entry of the merged package: "<name> kept" when it is the first part's
// entry as stored, else "<name> <method> <size> <compressed size> <crc>" (so that a
// change shows which entry it touched).
std::string describe(const std::filesystem::path& merged, const std::filesystem::path& first) {
  std::map<std::string, Stored> original;
  // Looked up by name, so an entry that only moved is still "kept"; the move shows in the order of
  // the lines instead, which is that of the merged package.
  for (const auto& [name, st] : entries(first)) original.emplace(name, st);
  std::string out;
  for (const auto& [name, st] : entries(merged)) {
    auto it = original.find(name);
    char line[512];
    // The compressed size counts too: the same content packed to a different length is reported
    // with its figures, even though its size and checksum agree.
    if (it != original.end() && it->second.method == st.method && it->second.size == st.size &&
        it->second.compressed == st.compressed && it->second.crc == st.crc)
      std::snprintf(line, sizeof line, "%s kept\n", name.c_str());
    else
      std::snprintf(line, sizeof line, "%s %u %llu %llu %08x\n", name.c_str(),
                    static_cast<unsigned>(st.method), static_cast<unsigned long long>(st.size),
                    static_cast<unsigned long long>(st.compressed), st.crc);
    out += line;
  }
  return out;
}

// One input layout and the exact text it must produce: the lines of describe(), then the one line
// of package_digest().
struct Case {
  const char* name;
  MergeParts layout;
  const char* expected;
};

// The flags are positional: parts(4, 30, false, true, false, false) means four parts of 30
// invoices, no title row, newest first, no odd texts, dates as text.
MergeParts parts(int count, int invoices, bool title_row, bool newest_first = false,
                 bool odd_texts = false, bool dates_as_numbers = true, int extra_sheets = 0) {
  MergeParts p;
  p.parts = count;
  p.invoices = invoices;
  p.shape.title_row = title_row;
  p.shape.dates_as_numbers = dates_as_numbers;
  p.newest_first = newest_first;
  p.odd_texts = odd_texts;
  p.extra_sheets = extra_sheets;
  return p;
}

TEST(MergeOutput, PackagesAreByteForByteAsRecorded) {
  // In "xl/styles.xml 8 2074 659 72e8f086", 8 is deflate, 2074 the unpacked size, 659 the packed
  // one, and the rest the CRC. In every case the kept entries come first and the rewritten ones
  // follow. Another deflate implementation can change packed sizes and digests while sizes and
  // CRCs stay; if a CRC or unpacked size differs, the content itself changed.
  const std::vector<Case> cases = {
      {"the benchmark's inputs", parts(10, 2500, false),
       "[Content_Types].xml kept\n"
       "_rels/.rels kept\n"
       "xl/_rels/workbook.xml.rels kept\n"
       "xl/workbook.xml kept\n"
       "xl/sharedStrings.xml kept\n"
       "xl/theme/theme1.xml kept\n"
       "docProps/core.xml kept\n"
       "docProps/app.xml kept\n"
       "xl/styles.xml 8 2074 659 72e8f086\n"
       "xl/worksheets/sheet1.xml 8 5441505 797248 7cc441bb\n"
       "xl/worksheets/sheet2.xml 8 11186811 1236023 bb3553f3\n"
       "package 2045122 257138002b07cbf8\n"},
      {"title rows above the header", parts(3, 40, true),
       "[Content_Types].xml kept\n"
       "_rels/.rels kept\n"
       "xl/_rels/workbook.xml.rels kept\n"
       "xl/workbook.xml kept\n"
       "xl/sharedStrings.xml kept\n"
       "xl/theme/theme1.xml kept\n"
       "docProps/core.xml kept\n"
       "docProps/app.xml kept\n"
       "xl/styles.xml 8 2313 704 f47cb26f\n"
       "xl/worksheets/sheet1.xml 8 26164 4779 4bc3d824\n"
       "xl/worksheets/sheet2.xml 8 48763 6330 63bfef2b\n"
       "package 16857 a531a0018cef89c9\n"},
      {"parts newest first, dates as text", parts(4, 30, false, true, false, false),
       "[Content_Types].xml kept\n"
       "_rels/.rels kept\n"
       "xl/_rels/workbook.xml.rels kept\n"
       "xl/workbook.xml kept\n"
       "xl/sharedStrings.xml kept\n"
       "xl/theme/theme1.xml kept\n"
       "xl/styles.xml kept\n"
       "docProps/core.xml kept\n"
       "docProps/app.xml kept\n"
       "xl/worksheets/sheet1.xml 8 27410 4394 de3d76ca\n"
       "xl/worksheets/sheet2.xml 8 49465 6319 2429c8b5\n"
       "package 16420 139f9c6e44c5cabe\n"},
      {"a single part already in order", parts(1, 50, false, true),
       "[Content_Types].xml kept\n"
       "_rels/.rels kept\n"
       "xl/_rels/workbook.xml.rels kept\n"
       "xl/workbook.xml kept\n"
       "xl/sharedStrings.xml kept\n"
       "xl/theme/theme1.xml kept\n"
       "xl/styles.xml kept\n"
       "docProps/core.xml kept\n"
       "docProps/app.xml kept\n"
       "xl/worksheets/sheet1.xml 8 11889 2370 95fcbc18\n"
       "xl/worksheets/sheet2.xml 8 17961 2635 d41bcba3\n"
       "package 10653 b30c1eeea57f4127\n"},
      {"texts needing escapes", parts(3, 20, false, false, true),
       "[Content_Types].xml kept\n"
       "_rels/.rels kept\n"
       "xl/_rels/workbook.xml.rels kept\n"
       "xl/workbook.xml kept\n"
       "xl/theme/theme1.xml kept\n"
       "docProps/core.xml kept\n"
       "docProps/app.xml kept\n"
       "xl/sharedStrings.xml 8 2126 479 43e3f171\n"
       "xl/styles.xml 8 2074 659 72e8f086\n"
       "xl/worksheets/sheet1.xml 8 13721 2830 e5663ee4\n"
       "xl/worksheets/sheet2.xml 8 24733 3421 6809361d\n"
       "package 12028 2d448615084cd689\n"},
      {"later parts with sheets the first lacks", parts(3, 5, true, true, false, true, 4),
       "_rels/.rels kept\n"
       "xl/sharedStrings.xml kept\n"
       "xl/theme/theme1.xml kept\n"
       "docProps/core.xml kept\n"
       "docProps/app.xml kept\n"
       "[Content_Types].xml 8 1846 373 3e635ddd\n"
       "xl/_rels/workbook.xml.rels 8 1401 271 af4d0143\n"
       "xl/styles.xml 8 2313 704 f47cb26f\n"
       "xl/workbook.xml 8 804 442 e0d10356\n"
       "xl/worksheets/sheet1.xml 8 4429 1196 3d9720fb\n"
       "xl/worksheets/sheet2.xml 8 6465 1151 e1cf523c\n"
       "xl/worksheets/sheet3.xml 8 629 276 df5bdb6e\n"
       "xl/worksheets/sheet4.xml 8 629 277 5d204af8\n"
       "xl/worksheets/sheet5.xml 8 629 277 95d9c7b5\n"
       "xl/worksheets/sheet6.xml 8 629 277 82a66f95\n"
       "package 9725 1f4ee4f3a8d73a67\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto files = testing::write_merge_parts(dir.path(), c.layout);
    merge_invoice_export_parts(files, dir / "merged.xlsx");
    // Both texts are compared as one string, so a failure shows the entry lines beside the digest.
    // When only the last line differs, the change lies outside the entries' figures, in a header
    // field for example.
    EXPECT_EQ(describe(dir / "merged.xlsx", files.front()) + package_digest(dir / "merged.xlsx"),
              c.expected);
  }
}

}  // namespace
}  // namespace crawler_cdp::excel
