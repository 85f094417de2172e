// Writing a sheet's part back: its dimension and its XML, with the loose rows written
// as the text their nodes would serialise to.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "base/text.h"
#include "excel/errors.h"
#include "excel/package_xml.h"
#include "excel/sheet_cells.h"
#include "excel/workbook_parts.h"

namespace crawler_cdp::excel::xlsx {
namespace {

// Text as pugixml writes it in character data and in attribute values (checked
// against it by the tests): markup characters and control characters as references.
// Writes at `p`, which has room for 5 bytes a character; returns the end.
char* put_escaped(char* p, std::string_view text, bool attribute) {
  // Works byte by byte: the bytes of a multi-byte UTF-8 character are above '>' when taken as
  // unsigned, so they pass through unchanged.
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // Tested first because ordinary letters end here. A quote or a '>' drops out of this test in
    // both modes and is sorted out below, where one that needs no reference in the current mode is
    // copied as it is.
    if (c > '>' || (c >= ' ' && c != '&' && c != '<' && c != '>' && c != '"')) {
      *p++ = ch;
      continue;
    }
    if (c == 0) break;  // pugixml's strings end there
    const char* ref = nullptr;
    if (c == '&')
      ref = "&amp;";
    else if (c == '<')
      ref = "&lt;";
    else if (c == '>' && !attribute)
      ref = "&gt;";
    else if (c == '"' && attribute)
      ref = "&quot;";
    if (ref) {
      const std::size_t n = std::strlen(ref);
      std::memcpy(p, ref, n);
      p += n;
    } else if (c < ' ' && (attribute || (c != '\t' && c != '\n' && c != '\r'))) {
      *p++ = '&';
      *p++ = '#';
      *p++ = static_cast<char>('0' + c / 10);
      *p++ = static_cast<char>('0' + c % 10);
      *p++ = ';';
    } else {
      *p++ = ch;
    }
  }
  return p;
}

// Copies without a terminator and returns the new end. There is no bounds check, so the caller
// must have made the room beforehand.
char* put(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

// Raw format adds no indentation or line breaks, so text that is whitespace-sensitive stays as it
// was. The second flag stops pugixml from adding a default declaration; one that is a node of the
// document is still printed.
constexpr unsigned SAVE_FLAGS = pugi::format_raw | pugi::format_no_declaration;

// The start tag of an element with children, as pugixml writes it.
void write_start_tag(pugi::xml_writer& w, pugi::xml_node n) {
  // The name and attributes are copied to a childless node of a scratch document, so pugixml does
  // the escaping and the real subtree is not printed.
  pugi::xml_document shallow;
  pugi::xml_node copy = shallow.append_child(n.name());
  for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) copy.append_copy(a);
  StringWriter tag;
  copy.print(tag, "", SAVE_FLAGS, pugi::encoding_utf8);
  std::string& text = tag.text;  // "<name .../>"
  // A childless node prints as "<sheetData/>" in raw format. Cutting the last two characters and
  // adding '>' gives "<sheetData>", to which write_end_tag supplies the other half.
  text.resize(text.size() - 2);
  text += '>';
  w.write(text.data(), text.size());
}

void write_end_tag(pugi::xml_writer& w, pugi::xml_node n) {
  const std::string text = std::string("</") + n.name() + ">";
  w.write(text.data(), text.size());
}

}  // namespace

// Relies on rows being sorted by number and cells by column: the first row with cells gives the
// top, the last one the bottom, and only the two end cells of a row can widen the columns. Cells
// B2, D2 and A5 give "A2:D5".
void Sheet::Impl::update_dimension() {
  pugi::xml_node root = doc.document_element();
  pugi::xml_node dim = child(root, "dimension");
  int min_row = 0, max_row = 0, min_col = 0, max_col = 0;
  for (const Row& row : rows) {
    // A row without cells must not stretch the range.
    if (row.cells.empty()) continue;
    if (!min_row) min_row = row.number;
    max_row = row.number;
    int first = row.cells.front().column, last = row.cells.back().column;
    min_col = min_col ? std::min(min_col, first) : first;
    max_col = std::max(max_col, last);
  }
  // A sheet without cells gets "A1", and a single cell gets its plain reference, such as "B2",
  // with no colon part.
  std::string ref = min_row ? cell_ref(min_row, min_col) : "A1";
  if (min_row && (max_row != min_row || max_col != min_col))
    ref += ":" + cell_ref(max_row, max_col);
  if (!dim) {
    // The worksheet schema puts the dimension first, after the sheet properties only.
    const std::string name = prefix + "dimension";
    pugi::xml_node properties = child(root, "sheetPr");
    dim = properties ? root.insert_child_after(name.c_str(), properties)
                     : root.prepend_child(name.c_str());
  }
  set_attr(dim, "ref", ref);
}

// Grows the string once by an estimated length, fills it through a raw pointer and trims it at the
// end, which spares an append per piece. Whatever is added to the output here must also be counted
// in the estimate, as the pointer is unchecked.
void Sheet::Impl::write_loose_cell(std::string& out, int row, const Cell& c) const {
  using Body = LooseCell::Body;
  const LooseCell& l = loose_cells[c.loose];
  const std::size_t bound = 96 +
                            2 * (cell_name.size() + item_name.size() + text_name.size() +
                                 value_name.size() + formula_name.size()) +
                            5 * (style_of(l).size() + l.payload_size +
                                 (cached_value_of(l) ? std::strlen(cached_value_of(l)) : 0));
  const std::size_t start = out.size();
  out.resize(start + bound);
  char* p = out.data() + start;
  // Called either before or after the type, depending on style_last, so that the two attributes
  // keep the order in which they were read.
  auto style = [&] {
    p = put(p, " s=\"");
    p = put_escaped(p, style_of(l), true);
    *p++ = '"';
  };
  *p++ = '<';
  p = put(p, cell_name);
  p = put(p, " r=\"");
  char letters[4];
  int n = 0;
  // Letters come out last first, with 1 standing for A and no zero digit, hence the minus one.
  // Column 28 gives B (27 % 26 = 1), then 27 / 26 = 1 gives A, and the loop below reverses them to
  // "AB".
  for (int column = c.column; column > 0; column = (column - 1) / 26)
    letters[n++] = static_cast<char>('A' + (column - 1) % 26);
  while (n > 0) *p++ = letters[--n];
  p = std::to_chars(p, p + 16, row).ptr;
  *p++ = '"';
  const bool styled = l.style != NO_STYLE;
  if (styled && !l.style_last) style();
  if (const char* type = l.type()) {
    p = put(p, " t=\"");
    p = put(p, type);
    *p++ = '"';
  }
  if (styled && l.style_last) style();
  if (l.body == Body::None) {
    p = put(p, "/>");
  } else {
    *p++ = '>';
    auto element = [&](const std::string& name, std::string_view attributes,
                       std::string_view text) {
      *p++ = '<';
      p = put(p, name);
      p = put(p, attributes);
      *p++ = '>';
      p = put_escaped(p, text, false);
      *p++ = '<';
      *p++ = '/';
      p = put(p, name);
      *p++ = '>';
    };
    if (l.body == Body::Inline) {
      *p++ = '<';
      p = put(p, item_name);
      *p++ = '>';
      // The attribute is derived from the text and not stored. stream_loose_rows refuses a cell
      // whose attribute disagrees with this rule, so a cell it read comes out the same.
      element(text_name, has_edge_space(payload_of(l)) ? " xml:space=\"preserve\"" : "",
              payload_of(l));
      *p++ = '<';
      *p++ = '/';
      p = put(p, item_name);
      *p++ = '>';
    } else {
      element(l.body == Body::Value ? value_name : formula_name, "", payload_of(l));
      // The last calculated value follows its formula, the order in which stream_loose_rows
      // accepts the pair.
      if (const char* value = cached_value_of(l)) element(value_name, "", value);
    }
    *p++ = '<';
    *p++ = '/';
    p = put(p, cell_name);
    *p++ = '>';
  }
  // Drops the unused part of the estimate, so the next append continues right after this cell.
  out.resize(static_cast<std::size_t>(p - out.data()));
}

std::string Sheet::Impl::xml() const {
  ChunkWriter w;
  write_xml(w);
  return w.join();
}

namespace {

// Hands the part's XML to the deflater in pieces of a useful size (the document
// printer writes many small ones).
class DeflatingWriter : public pugi::xml_writer {
 public:
  // A large piece skips the buffer, but what is already buffered has to go first or the XML would
  // come out of order.
  void write(const void* data, size_t size) override {
    if (size >= kPiece) {
      flush();
      deflater_.write(static_cast<const char*>(data), size);
      return;
    }
    if (buffer_.size() + size > kPiece) flush();
    buffer_.append(static_cast<const char*>(data), size);
  }
  // The tail still in the buffer has to reach the deflater before it is closed.
  ZipPackage::Deflated finish() {
    flush();
    return deflater_.finish();
  }

 private:
  static constexpr std::size_t kPiece = 1u << 16;
  void flush() {
    deflater_.write(buffer_.data(), buffer_.size());
    buffer_.clear();
  }
  ZipPackage::Deflater deflater_;
  std::string buffer_;
};

}  // namespace

ZipPackage::Deflated Sheet::Impl::deflated_xml() const {
  DeflatingWriter w;
  write_xml(w);
  return w.finish();
}

// For a streamed sheet the source lacks the rows, so they are estimated at 48 bytes a cell:
// 100,000 loose cells count as 4,800,000 bytes.
bool Sheet::Impl::large() const {
  return source.size() + 48 * loose_cells.size() >= LARGE_PART_BYTES;
}

// The dimension is brought up to date before the XML is produced from the document. The dirty flag
// is cleared last, so it stays set if writing throws.
void Sheet::Impl::put_part() {
  update_dimension();
  if (large()) {
    wb->zip.put_deflated(part, [this] { return deflated_xml(); });
  } else {
    wb->zip.put(part, xml());
  }
  dirty = false;
}

void Sheet::Impl::write_xml(pugi::xml_writer& w) const {
  // Without loose rows the document holds the whole part and can be saved in one go.
  if (!has_loose_rows) {
    doc.save(w, "", SAVE_FLAGS, pugi::encoding_utf8);
    return;
  }
  std::string text;
  auto flush = [&] {
    w.write(text.data(), text.size());
    text.clear();
  };
  const pugi::xml_node root = doc.document_element();
  for (pugi::xml_node top = doc.first_child(); top; top = top.next_sibling()) {
    if (top == held) continue;
    if (top != root) {
      top.print(w, "", SAVE_FLAGS, pugi::encoding_utf8);
      continue;
    }
    write_start_tag(w, root);
    for (pugi::xml_node n = root.first_child(); n; n = n.next_sibling()) {
      if (n != sheet_data) {
        n.print(w, "", SAVE_FLAGS, pugi::encoding_utf8);
        continue;
      }
      write_start_tag(w, sheet_data);
      // Children that exist as nodes are printed here, and the loop below skips rows with a node
      // so that they are not written twice.
      for (pugi::xml_node r = sheet_data.first_child(); r; r = r.next_sibling())
        r.print(w, "", SAVE_FLAGS, pugi::encoding_utf8);
      for (const Row& row : rows) {
        if (row.node) continue;
        text += '<';
        text += row_name;
        text += " r=\"";
        text += std::to_string(row.number);
        text += '"';
        if (row.cells.empty()) {
          text += "/>";
          continue;
        }
        text += '>';
        for (const Cell& c : row.cells) {
          if (c.node) {
            // The node prints straight to the writer, so the text gathered before it must be
            // handed over first.
            flush();
            c.node.print(w, "", SAVE_FLAGS, pugi::encoding_utf8);
          } else {
            write_loose_cell(text, row.number, c);
          }
        }
        text += "</";
        text += row_name;
        text += '>';
        // Checked once a row, which keeps the pending text from growing to the size of the whole
        // sheet.
        if (text.size() > ChunkWriter::kChunk) flush();
      }
      flush();
      write_end_tag(w, sheet_data);
    }
    write_end_tag(w, root);
  }
}

}  // namespace crawler_cdp::excel::xlsx
