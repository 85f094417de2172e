#include "excel/xlsx_workbook.h"

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "base/text.h"
#include "excel/errors.h"
#include "excel/zip_package.h"

namespace crawler_cdp::excel::xlsx {
namespace {

constexpr const char* REL_NS =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* WORKSHEET_REL =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
constexpr const char* STYLES_REL =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
constexpr const char* WORKSHEET_TYPE =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
constexpr const char* STYLES_TYPE =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml";
constexpr const char* SHARED_STRINGS_REL =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings";
constexpr const char* SHARED_STRINGS_TYPE =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml";
constexpr const char* CONTENT_TYPES = "[Content_Types].xml";
constexpr const char* DATETIME_FORMAT = "yyyy-mm-dd h:mm:ss";
constexpr int TIME_FORMAT_ID = 21;  // built-in h:mm:ss
constexpr std::size_t MAX_DENSE_CELLS = 10'000'000;

// Package XML may carry any namespace prefix (x:row): elements match by local name.
const char* local_name(const char* name) {
  const char* colon = std::strrchr(name, ':');
  return colon ? colon + 1 : name;
}

bool is(pugi::xml_node n, const char* local) {
  return n.type() == pugi::node_element && std::strcmp(local_name(n.name()), local) == 0;
}

pugi::xml_node child(pugi::xml_node n, const char* local) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (is(c, local)) return c;
  return {};
}

std::string prefix_of(pugi::xml_node n) {
  std::string_view name = n.name();
  std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? std::string() : std::string(name.substr(0, colon + 1));
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

WorkbookError doctype_error(const std::string& part) {
  return WorkbookError("The workbook part " + part +
                       " carries a document type declaration, which a workbook may not have.");
}

// A whitespace-only <t> </t> is a value. No entity is ever expanded, and a document
// type declaration is refused: other readers reject a workbook that has one.
constexpr unsigned PARSE_OPTIONS = pugi::parse_default | pugi::parse_ws_pcdata_single |
                                   pugi::parse_declaration | pugi::parse_doctype;

void check_parsed(const pugi::xml_document& doc, const pugi::xml_parse_result& r,
                  const std::string& part) {
  if (!r)
    throw WorkbookError("The workbook part " + part + " is not well-formed XML (" +
                        r.description() + " at offset " + std::to_string(r.offset) + ").");
  for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling())
    if (n.type() == pugi::node_doctype) throw doctype_error(part);
}

void parse_xml(pugi::xml_document& doc, const std::string& data, const std::string& part) {
  check_parsed(doc, doc.load_buffer(data.data(), data.size(), PARSE_OPTIONS), part);
}

// The same, parsing `data` where it lies (no copy of a large part): it must outlive `doc`.
void parse_xml_in_place(pugi::xml_document& doc, std::string& data, const std::string& part) {
  check_parsed(doc, doc.load_buffer_inplace(data.data(), data.size(), PARSE_OPTIONS), part);
}

// What the prolog of a part's bytes says: a document type declaration, none (the
// first element, or no markup at all, came first), or not known within these bytes.
enum class Prolog { Doctype, Clean, Unfinished };

Prolog scan_prolog(std::string_view bytes) {
  std::string narrow;
  if (bytes.size() >= 2 &&
      ((bytes[0] == '\xff' && bytes[1] == '\xfe') || (bytes[0] == '\xfe' && bytes[1] == '\xff'))) {
    // UTF-16: the markup of a prolog is ASCII, so its non-zero bytes spell it.
    for (char c : bytes.substr(2))
      if (c != '\0') narrow += c;
    bytes = narrow;
  }
  if (bytes.substr(0, 3) == "\xef\xbb\xbf") bytes.remove_prefix(3);
  for (;;) {
    while (!bytes.empty() &&
           (bytes[0] == ' ' || bytes[0] == '\t' || bytes[0] == '\r' || bytes[0] == '\n'))
      bytes.remove_prefix(1);
    if (bytes.empty()) return Prolog::Unfinished;
    if (bytes[0] != '<') return Prolog::Clean;
    std::string_view close;
    if (bytes.substr(0, 2) == "<?")
      close = "?>";
    else if (bytes.substr(0, 4) == "<!--")
      close = "-->";
    else if (bytes.size() < 9 && std::string_view("<!DOCTYPE").substr(0, bytes.size()) == bytes)
      return Prolog::Unfinished;
    else
      return bytes.substr(0, 9) == "<!DOCTYPE" ? Prolog::Doctype : Prolog::Clean;
    const std::size_t end = bytes.find(close, 2);
    if (end == std::string_view::npos) return Prolog::Unfinished;
    bytes.remove_prefix(end + close.size());
  }
}

// Collects the serialised XML in fixed-size chunks and joins them once: growing one
// string through pugixml's many small writes copied a large sheet over and over.
struct ChunkWriter : pugi::xml_writer {
  // Chunks grow with the text, up to kChunk: a small part costs no large buffer.
  static constexpr std::size_t kFirstChunk = 1u << 16;
  static constexpr std::size_t kChunk = 1u << 20;
  std::vector<std::string> chunks;
  std::size_t limit = 0;  // of the last chunk
  std::size_t total = 0;
  void write(const void* data, size_t size) override {
    const char* p = static_cast<const char*>(data);
    total += size;
    while (size > 0) {
      if (chunks.empty() || chunks.back().size() == limit) {
        limit = std::min(kChunk, std::max(kFirstChunk, total));
        chunks.emplace_back().reserve(limit);
      }
      std::string& last = chunks.back();
      const std::size_t n = std::min(size, limit - last.size());
      last.append(p, n);
      p += n;
      size -= n;
    }
  }
  std::string join() {
    if (chunks.size() == 1) return std::move(chunks.front());
    std::string out;
    out.reserve(total);
    for (const std::string& c : chunks) out += c;
    return out;
  }
};

// For short texts.
struct StringWriter : pugi::xml_writer {
  std::string text;
  void write(const void* data, size_t size) override {
    text.append(static_cast<const char*>(data), size);
  }
};

std::string xml_text(const pugi::xml_document& doc) {
  ChunkWriter w;
  doc.save(w, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return w.join();
}

std::string part_dir(std::string_view part) {
  std::size_t slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

std::string rels_part_of(std::string_view part) {
  std::size_t slash = part.rfind('/');
  std::string dir = slash == std::string_view::npos ? "" : std::string(part.substr(0, slash + 1));
  std::string name = std::string(slash == std::string_view::npos ? part : part.substr(slash + 1));
  return dir + "_rels/" + name + ".rels";
}

// A stored number: what a float or an integer reads, with blanks around and a '+' allowed.
bool is_number_text(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double value = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return !s.empty() && p == s.data() + s.size() &&
         (ec == std::errc() || ec == std::errc::result_out_of_range);
}

// A relationship target, relative to the source part's folder or absolute with "/".
std::string resolve_target(std::string_view source_dir, std::string_view target) {
  std::string joined = !target.empty() && target[0] == '/'
                           ? std::string(target.substr(1))
                           : std::string(source_dir) + std::string(target);
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (start <= joined.size()) {
    std::size_t slash = joined.find('/', start);
    if (slash == std::string::npos) slash = joined.size();
    std::string seg = joined.substr(start, slash - start);
    if (seg == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segments.push_back(seg);
    }
    start = slash + 1;
  }
  std::string out;
  for (const auto& s : segments) out += (out.empty() ? "" : "/") + s;
  return out;
}

int to_int(std::string_view s, int fallback) {
  int v = fallback;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size() ? v : fallback;
}

// The text of a string item (<si> or <is>): its own <t> and its runs' <t>; phonetic runs skipped.
std::string string_item_text(pugi::xml_node item) {
  std::string out;
  for (pugi::xml_node c = item.first_child(); c; c = c.next_sibling()) {
    if (is(c, "t")) {
      out += c.child_value();
    } else if (is(c, "r")) {
      if (pugi::xml_node t = child(c, "t")) out += t.child_value();
    }
  }
  return decode_escapes(out);
}

// `stored` is the text with its escapes already applied (encode_escapes).
// Whether a text needs xml:space="preserve" to keep its blanks at either end.
bool has_edge_space(std::string_view stored) {
  return !stored.empty() &&
         (stored.front() == ' ' || stored.back() == ' ' || stored.front() == '\t' ||
          stored.back() == '\t' || stored.front() == '\n' || stored.back() == '\n');
}

void set_string_item(pugi::xml_node t, std::string_view stored) {
  if (has_edge_space(stored)) t.append_attribute("xml:space") = "preserve";
  t.text().set(stored.data(), stored.size());
}

// Whether encode_escapes could change the text: it holds a control character or an
// underscore (the cheap test in front of the exact one).
bool needs_escape(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == '_') return true;
  return false;
}

void set_count(pugi::xml_node n, std::size_t count) {
  if (pugi::xml_attribute a = n.attribute("count"))
    a.set_value(static_cast<unsigned long long>(count));
  else
    n.append_attribute("count") = static_cast<unsigned long long>(count);
}

std::size_t element_count(pugi::xml_node n) {
  std::size_t count = 0;
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) ++count;
  return count;
}

}  // namespace

// ---------------------------------------------------------------------------------
// Workbook-wide state: the package, the workbook part and its relationships, the
// shared strings, the styles and the sheets.

class WorkbookParts {
 public:
  WorkbookParts(std::string bytes, FormulaMode m) : zip(std::move(bytes)), mode(m) { load(); }

  ZipPackage zip;
  FormulaMode mode;
  bool date1904 = false;

  std::string workbook_part;
  std::string rels_part;
  pugi::xml_document workbook_doc;
  pugi::xml_document rels_doc;
  bool workbook_dirty = false;

  struct Entry {
    std::string name;
    std::string part;
    bool worksheet = false;
    std::unique_ptr<Sheet> sheet;
  };
  std::vector<Entry> sheets;

  // Indexes that keep adding a sheet at constant cost, however many there are: the
  // first sheet of each name, the lower-cased names and parts in use (Excel treats
  // names differing in ASCII case as one), the relationship ids in use, and where
  // the searches for a free name suffix, part number and id go on.
  std::unordered_map<std::string, std::size_t> sheet_by_name;
  std::unordered_set<std::string> lowered_names;
  std::unordered_set<std::string> lowered_parts;
  std::unordered_map<std::string, int> next_name_suffix;
  std::unordered_set<std::string> relationship_ids;
  int next_relationship = 1;
  int next_sheet_part = 1;
  int max_sheet_id = 0;

  // Shared strings are read; new texts are written inline, so the shared-string part
  // stays as stored and no lookup table over it is needed. The exception is a text
  // that needs an escape (a control character, or the look of a "_xHHHH_" escape,
  // whose underscore is escaped): some readers decode escapes in shared strings
  // only, so such a text is added to the shared strings to read the same everywhere.
  std::string sst_part;
  std::vector<std::string> strings;
  pugi::xml_document sst_doc;
  bool sst_dirty = false;

  std::string styles_part;
  pugi::xml_document styles_doc;
  std::vector<bool> date_xf;
  std::map<std::pair<int, bool>, int> date_variants;
  std::optional<int> datetime_format;
  bool styles_dirty = false;

  pugi::xml_document content_types;
  bool content_types_loaded = false;
  bool content_types_dirty = false;

  std::string read_part(const std::string& name) {
    auto data = zip.read(name);
    if (!data) throw WorkbookError("The workbook package lacks its part " + name + ".");
    return std::move(*data);
  }

  bool is_date_style(int xf) const {
    return xf >= 0 && static_cast<std::size_t>(xf) < date_xf.size() && date_xf[xf];
  }

  // The cell format `xf` showing dates (or times): `xf` itself when it already does,
  // else a copy of it with a date number format, so that the cell keeps its look.
  int date_variant(int xf, bool time_only) {
    if (is_date_style(xf)) return xf;
    auto key = std::make_pair(xf, time_only);
    if (auto it = date_variants.find(key); it != date_variants.end()) return it->second;
    if (styles_part.empty()) create_styles();
    pugi::xml_node root = styles_doc.document_element();
    pugi::xml_node xfs = child(root, "cellXfs");
    if (!xfs) throw WorkbookError("The workbook's styles have no cell formats.");
    pugi::xml_node original;
    int i = 0;
    for (pugi::xml_node n = xfs.first_child(); n; n = n.next_sibling()) {
      if (!is(n, "xf")) continue;
      if (i++ == xf) original = n;
    }
    int index = static_cast<int>(element_count(xfs));
    pugi::xml_node copy =
        original ? xfs.append_copy(original) : xfs.append_child((prefix_of(root) + "xf").c_str());
    for (const char* name : {"numFmtId", "applyNumberFormat"})
      if (!copy.attribute(name)) copy.append_attribute(name);
    copy.attribute("numFmtId").set_value(time_only ? TIME_FORMAT_ID : datetime_format_id());
    copy.attribute("applyNumberFormat").set_value(1);
    set_count(xfs, element_count(xfs));
    date_xf.resize(static_cast<std::size_t>(index) + 1, false);
    date_xf[static_cast<std::size_t>(index)] = true;
    styles_dirty = true;
    date_variants.emplace(key, index);
    return index;
  }

  int datetime_format_id() {
    if (datetime_format) return *datetime_format;
    pugi::xml_node root = styles_doc.document_element();
    pugi::xml_node formats = child(root, "numFmts");
    if (!formats) formats = root.prepend_child((prefix_of(root) + "numFmts").c_str());
    int top = 163;
    for (pugi::xml_node f = formats.first_child(); f; f = f.next_sibling())
      if (is(f, "numFmt")) top = std::max(top, to_int(f.attribute("numFmtId").value(), 0));
    pugi::xml_node f = formats.append_child((prefix_of(root) + "numFmt").c_str());
    f.append_attribute("numFmtId") = top + 1;
    f.append_attribute("formatCode") = DATETIME_FORMAT;
    set_count(formats, element_count(formats));
    styles_dirty = true;
    datetime_format = top + 1;
    return top + 1;
  }

  pugi::xml_node content_types_root() {
    if (!content_types_loaded) {
      parse_xml(content_types, read_part(CONTENT_TYPES), CONTENT_TYPES);
      content_types_loaded = true;
    }
    return content_types.document_element();
  }

  void add_override(const std::string& part, const char* type) {
    pugi::xml_node root = content_types_root();
    pugi::xml_node o = root.append_child((prefix_of(root) + "Override").c_str());
    o.append_attribute("PartName") = ("/" + part).c_str();
    o.append_attribute("ContentType") = type;
    content_types_dirty = true;
  }

  std::string new_relationship(const char* type, const std::string& target) {
    pugi::xml_node root = rels_doc.document_element();
    // The first free "rId<n>": ids below the cursor were taken when it passed them.
    int n = next_relationship;
    while (relationship_ids.count("rId" + std::to_string(n))) ++n;
    std::string id = "rId" + std::to_string(n);
    relationship_ids.insert(id);
    next_relationship = n + 1;
    pugi::xml_node rel = root.append_child((prefix_of(root) + "Relationship").c_str());
    rel.append_attribute("Id") = id.c_str();
    rel.append_attribute("Type") = type;
    rel.append_attribute("Target") = target.c_str();
    workbook_dirty = true;
    return id;
  }

  void index_sheet(const Entry& e, std::size_t position) {
    sheet_by_name.try_emplace(e.name, position);
    lowered_names.insert(text::lower_ascii(e.name));
    lowered_parts.insert(text::lower_ascii(e.part));
  }

  // Adds `text` (whose escaped form is `stored`) to the shared strings; returns its index.
  std::size_t add_shared_string(std::string text, const std::string& stored) {
    if (sst_part.empty()) {
      const std::string dir = part_dir(workbook_part);
      std::string target = "sharedStrings.xml";
      for (int n = 2; zip.has(dir + target); ++n)
        target = "sharedStrings" + std::to_string(n) + ".xml";
      sst_part = dir + target;
      parse_xml(sst_doc,
                std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<sst "
                            "xmlns=\"") +
                    MAIN_NS + "\" count=\"0\" uniqueCount=\"0\"/>",
                sst_part);
      new_relationship(SHARED_STRINGS_REL, target);
      add_override(sst_part, SHARED_STRINGS_TYPE);
    }
    pugi::xml_node root = sst_doc.document_element();
    const std::string prefix = prefix_of(root);
    set_string_item(root.append_child((prefix + "si").c_str()).append_child((prefix + "t").c_str()),
                    stored);
    strings.push_back(std::move(text));
    if (pugi::xml_attribute count = root.attribute("count")) count.set_value(count.as_ullong() + 1);
    if (pugi::xml_attribute unique = root.attribute("uniqueCount"))
      unique.set_value(static_cast<unsigned long long>(strings.size()));
    sst_dirty = true;
    return strings.size() - 1;
  }

  void drop_calc_chain() {
    pugi::xml_node root = rels_doc.document_element();
    for (pugi::xml_node r = root.first_child(); r;) {
      pugi::xml_node next = r.next_sibling();
      if (is(r, "Relationship") && ends_with(r.attribute("Type").value(), "/calcChain")) {
        std::string part = resolve_target(part_dir(workbook_part), r.attribute("Target").value());
        zip.remove(part);
        root.remove_child(r);
        workbook_dirty = true;
        pugi::xml_node types = content_types_root();
        for (pugi::xml_node o = types.first_child(); o;) {
          pugi::xml_node after = o.next_sibling();
          if (is(o, "Override") && resolve_target("", o.attribute("PartName").value()) == part)
            types.remove_child(o);
          o = after;
        }
        content_types_dirty = true;
      }
      r = next;
    }
  }

 private:
  // The parts an edit keeps as stored reach the saved workbook unparsed: none may
  // carry a document type declaration either.
  void check_stored_prologs() {
    constexpr std::size_t kPrefix = 4096;
    for (const std::string& name : zip.names()) {
      Prolog prolog = scan_prolog(zip.read_prefix(name, kPrefix));
      if (prolog == Prolog::Unfinished) {
        std::optional<std::string> whole = zip.read(name);
        prolog = whole && whole->size() > kPrefix ? scan_prolog(*whole) : Prolog::Clean;
      }
      if (prolog == Prolog::Doctype) throw doctype_error(name);
    }
  }

  void load() {
    if (mode == FormulaMode::AsWritten) check_stored_prologs();
    workbook_part = "xl/workbook.xml";
    if (auto root_rels = zip.read("_rels/.rels")) {
      pugi::xml_document doc;
      parse_xml(doc, *root_rels, "_rels/.rels");
      for (pugi::xml_node r = doc.document_element().first_child(); r; r = r.next_sibling())
        if (is(r, "Relationship") && ends_with(r.attribute("Type").value(), "/officeDocument"))
          workbook_part = resolve_target("", r.attribute("Target").value());
    }
    parse_xml(workbook_doc, read_part(workbook_part), workbook_part);
    rels_part = rels_part_of(workbook_part);
    parse_xml(rels_doc, read_part(rels_part), rels_part);
    const std::string dir = part_dir(workbook_part);

    std::map<std::string, std::pair<std::string, std::string>> rels;  // id -> (type, part)
    for (pugi::xml_node r = rels_doc.document_element().first_child(); r; r = r.next_sibling()) {
      if (!is(r, "Relationship")) continue;
      relationship_ids.insert(r.attribute("Id").value());
      if (std::string_view(r.attribute("TargetMode").value()) == "External") continue;
      std::string type = r.attribute("Type").value();
      std::string part = resolve_target(dir, r.attribute("Target").value());
      if (ends_with(type, "/sharedStrings")) sst_part = part;
      if (ends_with(type, "/styles")) styles_part = part;
      rels[r.attribute("Id").value()] = {type, part};
    }

    pugi::xml_node wb = workbook_doc.document_element();
    if (pugi::xml_node pr = child(wb, "workbookPr")) {
      std::string_view v = pr.attribute("date1904").value();
      date1904 = v == "1" || v == "true";
    }
    for (pugi::xml_node s = child(child(wb, "sheets"), "sheet"); s; s = s.next_sibling()) {
      if (!is(s, "sheet")) continue;
      std::string id;
      for (pugi::xml_attribute a = s.first_attribute(); a; a = a.next_attribute())
        if (std::strcmp(local_name(a.name()), "id") == 0 && std::strchr(a.name(), ':'))
          id = a.value();
      auto rel = rels.find(id);
      if (rel == rels.end())
        throw WorkbookError(std::string("The workbook's sheet \"") + s.attribute("name").value() +
                            "\" has no part.");
      Entry e;
      e.name = s.attribute("name").value();
      e.part = rel->second.second;
      e.worksheet = ends_with(rel->second.first, "/worksheet");
      index_sheet(e, sheets.size());
      max_sheet_id = std::max(max_sheet_id, to_int(s.attribute("sheetId").value(), 0));
      sheets.push_back(std::move(e));
    }

    if (!sst_part.empty()) {
      if (auto data = zip.read(sst_part)) {
        parse_xml(sst_doc, *data, sst_part);
        for (pugi::xml_node si = sst_doc.document_element().first_child(); si;
             si = si.next_sibling())
          if (is(si, "si")) strings.push_back(string_item_text(si));
      } else {
        sst_part.clear();
      }
    }
    if (!styles_part.empty()) {
      if (auto data = zip.read(styles_part)) {
        parse_xml(styles_doc, *data, styles_part);
        load_date_styles();
      } else {
        styles_part.clear();
      }
    }
  }

  void load_date_styles() {
    pugi::xml_node root = styles_doc.document_element();
    std::map<int, std::string> codes;
    for (pugi::xml_node f = child(child(root, "numFmts"), "numFmt"); f; f = f.next_sibling())
      if (is(f, "numFmt"))
        codes[to_int(f.attribute("numFmtId").value(), -1)] = f.attribute("formatCode").value();
    for (pugi::xml_node xf = child(child(root, "cellXfs"), "xf"); xf; xf = xf.next_sibling()) {
      if (!is(xf, "xf")) continue;
      int id = to_int(xf.attribute("numFmtId").value(), 0);
      auto custom = codes.find(id);
      date_xf.push_back(custom != codes.end() ? is_date_format_code(custom->second)
                                              : is_builtin_date_format(id));
    }
  }

  void create_styles() {
    static constexpr const char* kMinimal =
        "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
        "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
        "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
        "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
        "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
        "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
        "borderId=\"0\"/></cellStyleXfs>"
        "<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" "
        "xfId=\"0\"/></cellXfs>"
        "</styleSheet>";
    styles_part = part_dir(workbook_part) + "styles.xml";
    parse_xml(styles_doc, kMinimal, styles_part);
    date_xf.assign(1, false);
    new_relationship(STYLES_REL, "styles.xml");
    add_override(styles_part, STYLES_TYPE);
  }
};

// ---------------------------------------------------------------------------------
// One sheet's cell data, indexed by row and column over its XML. Rows appended by
// the editor stay out of the document until the save (building document nodes for
// many thousand rows cost more than the rest of a merge): their cells are "loose",
// held as the attributes and content their nodes would have, and the save writes
// them as the XML text that those nodes would serialise to.

namespace {

// Text as pugixml writes it in character data and in attribute values (checked
// against it by the tests): markup characters and control characters as references.
// Writes at `p`, which has room for 5 bytes a character; returns the end.
char* put_escaped(char* p, std::string_view text, bool attribute) {
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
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

char* put(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

constexpr unsigned SAVE_FLAGS = pugi::format_raw | pugi::format_no_declaration;

// The start tag of an element with children, as pugixml writes it.
void write_start_tag(ChunkWriter& w, pugi::xml_node n) {
  pugi::xml_document shallow;
  pugi::xml_node copy = shallow.append_child(n.name());
  for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) copy.append_copy(a);
  StringWriter tag;
  copy.print(tag, "", SAVE_FLAGS, pugi::encoding_utf8);
  std::string& text = tag.text;  // "<name .../>"
  text.resize(text.size() - 2);
  text += '>';
  w.write(text.data(), text.size());
}

void write_end_tag(ChunkWriter& w, pugi::xml_node n) {
  const std::string text = std::string("</") + n.name() + ">";
  w.write(text.data(), text.size());
}

}  // namespace

struct Sheet::Impl {
  WorkbookParts* wb = nullptr;
  std::string part;
  bool worksheet = false;
  bool editable = false;
  bool dirty = false;
  std::string source;  // the part's XML, which the document is parsed in
  pugi::xml_document doc;
  pugi::xml_node sheet_data;
  std::string prefix;
  // The element names written into this sheet, with its namespace prefix.
  std::string row_name, cell_name, value_name, formula_name, item_name, text_name;

  // A cell outside the document: what its node would hold, in the same order.
  struct LooseCell {
    enum class Body : std::uint8_t { None, Value, Inline, Formula };
    std::string style;           // the s attribute; empty: none
    const char* type = nullptr;  // the t attribute (a literal); none when null
    bool style_last = false;     // s was added after t
    Body body = Body::None;
    std::string payload;  // the text of <v>, of the inline string's <t>, or of <f>
  };
  static constexpr std::uint32_t IN_DOCUMENT = UINT32_MAX;
  struct Cell {
    int column = 0;
    pugi::xml_node node;                // a document cell, in its row or `held`
    std::uint32_t loose = IN_DOCUMENT;  // else its index in loose_cells
  };
  struct Row {
    int number = 0;
    // None for a loose row. Loose rows follow every document row; their cells are
    // loose or held document cells, those of a document row are its nodes.
    pugi::xml_node node;
    std::vector<Cell> cells;  // ascending columns
  };
  std::vector<Row> rows;  // ascending numbers, rows without cells included
  std::vector<LooseCell> loose_cells;
  bool has_loose_rows = false;
  // Document cells that a reorder moved into loose rows live in this element beside
  // the root; the save writes them in their rows and leaves the element out.
  pugi::xml_node held;

  void load(std::string data) {
    source = std::move(data);
    parse_xml_in_place(doc, source, part);
    pugi::xml_node root = doc.document_element();
    sheet_data = child(root, "sheetData");
    if (!sheet_data) throw WorkbookError("The sheet part " + part + " has no cell data.");
    prefix = prefix_of(sheet_data);
    row_name = prefix + "row";
    cell_name = prefix + "c";
    value_name = prefix + "v";
    formula_name = prefix + "f";
    item_name = prefix + "is";
    text_name = prefix + "t";
    bool ordered = true;
    int previous_row = 0;
    for (pugi::xml_node r = sheet_data.first_child(); r; r = r.next_sibling()) {
      if (!is(r, "row")) continue;
      Row row;
      row.node = r;
      pugi::xml_attribute ra = r.attribute("r");
      // A row without a number follows the previous one.
      row.number = ra ? parse_cell_ref("A" + std::string(ra.value())).row : previous_row + 1;
      if (row.number <= previous_row) ordered = false;
      previous_row = row.number;
      int previous_column = 0;
      bool cells_ordered = true;
      for (pugi::xml_node c = r.first_child(); c; c = c.next_sibling()) {
        if (!is(c, "c")) continue;
        pugi::xml_attribute ca = c.attribute("r");
        int column = previous_column + 1;
        if (ca && *ca.value()) {
          CellRef ref = parse_cell_ref(ca.value());
          column = ref.column;
        }
        if (column > MAX_COLUMN)
          throw WorkbookError("A cell of " + part + " lies beyond the last column.");
        if (column <= previous_column) cells_ordered = false;
        previous_column = column;
        row.cells.push_back({column, c});
      }
      if (!cells_ordered) {
        std::stable_sort(row.cells.begin(), row.cells.end(),
                         [](const Cell& a, const Cell& b) { return a.column < b.column; });
        dedupe(row.cells);
        if (editable) {
          // Excel refuses cells out of column order: the row is written back sorted,
          // without the duplicates that a later cell shadows.
          std::vector<pugi::xml_node> shadowed;
          for (pugi::xml_node c = r.first_child(); c; c = c.next_sibling())
            if (is(c, "c") && std::none_of(row.cells.begin(), row.cells.end(),
                                           [&](const Cell& k) { return k.node == c; }))
              shadowed.push_back(c);
          for (pugi::xml_node c : shadowed) r.remove_child(c);
          for (Cell& c : row.cells) r.append_move(c.node);
          dirty = true;
        }
      }
      rows.push_back(std::move(row));
    }
    if (!ordered) {
      std::stable_sort(rows.begin(), rows.end(),
                       [](const Row& a, const Row& b) { return a.number < b.number; });
      for (std::size_t i = 1; i < rows.size(); ++i)
        if (rows[i].number == rows[i - 1].number)
          throw WorkbookError("The sheet part " + part + " holds row " +
                              std::to_string(rows[i].number) + " twice.");
    }
    if (editable) {
      // Positions become explicit and row spans go (they are only a hint), so rows
      // and cells can be added, moved and written back in order.
      for (Row& row : rows) {
        row.node.remove_attribute("spans");
        if (!row.node.attribute("r")) row.node.append_attribute("r") = row.number;
        for (Cell& c : row.cells) {
          pugi::xml_attribute r = c.node.attribute("r");
          if (!r || !*r.value()) set_attr(c.node, "r", cell_ref(row.number, c.column));
        }
      }
      if (!ordered) {
        for (Row& row : rows) sheet_data.append_move(row.node);
        dirty = true;
      }
    }
  }

  static void dedupe(std::vector<Cell>& cells) {
    // Two cells at one position: the later one wins, as a reader would see it.
    std::vector<Cell> out;
    for (Cell& c : cells) {
      if (!out.empty() && out.back().column == c.column)
        out.back() = c;
      else
        out.push_back(c);
    }
    cells.swap(out);
  }

  static void set_attr(pugi::xml_node n, const char* name, const std::string& value) {
    pugi::xml_attribute a = n.attribute(name);
    if (!a) a = n.append_attribute(name);
    if (value != a.value()) a.set_value(value.c_str());
  }

  // The value that a reader sees in a cell of this type and style with this formula,
  // stored value and inline string (formula and value null when absent).
  template <typename InlineText>
  CellValue read_value(std::string_view type, std::string_view style, const char* formula,
                       const char* stored_value, bool has_inline, InlineText inline_text) const {
    if (formula && wb->mode == FormulaMode::AsWritten)
      return {CellValue::Kind::Formula, formula, false};
    if (type == "inlineStr") {
      if (!has_inline) return {};
      return CellValue::of_text(inline_text());
    }
    if (!stored_value) return {};
    if (type == "s") {
      const std::string_view stored = stored_value;
      int index = to_int(stored, -1);
      if (index < 0) index = to_int(text::strip(stored), -1);
      if (index < 0 || static_cast<std::size_t>(index) >= wb->strings.size())
        throw WorkbookError("A cell of " + part + " refers to a missing shared string.");
      return CellValue::of_text(wb->strings[static_cast<std::size_t>(index)]);
    }
    std::string stored = stored_value;
    if (type == "str") return CellValue::of_text(decode_escapes(stored));
    if (type == "b") return {CellValue::Kind::Bool, text::strip(stored), false};
    if (type == "e") return {CellValue::Kind::Error, std::move(stored), false};
    if (type == "d") return {CellValue::Kind::IsoDate, std::move(stored), false};
    if (!is_number_text(stored)) {
      if (text::strip(stored).empty()) return {};  // an uncalculated formula writes an empty <v>
      throw WorkbookError("A numeric cell of " + part + " holds \"" + stored +
                          "\", which is not a number.");
    }
    if (wb->is_date_style(to_int(style, 0)))
      return {CellValue::Kind::DateTime, std::move(stored), wb->date1904};
    return {CellValue::Kind::Number, std::move(stored), false};
  }

  CellValue value_of(pugi::xml_node c) const {
    std::string_view type, style;
    for (pugi::xml_attribute a = c.first_attribute(); a; a = a.next_attribute()) {
      const char* name = a.name();
      if (name[0] == 't' && name[1] == '\0')
        type = a.value();
      else if (name[0] == 's' && name[1] == '\0')
        style = a.value();
    }
    pugi::xml_node f, v, item;
    for (pugi::xml_node k = c.first_child(); k; k = k.next_sibling()) {
      if (k.type() != pugi::node_element) continue;
      const char* name = local_name(k.name());
      if (name[0] == 'v' && name[1] == '\0')
        v = k;
      else if (name[0] == 'f' && name[1] == '\0')
        f = k;
      else if (std::strcmp(name, "is") == 0)
        item = k;
    }
    return read_value(type, style, f ? f.child_value() : nullptr, v ? v.child_value() : nullptr,
                      static_cast<bool>(item), [&] { return string_item_text(item); });
  }

  CellValue value_of(const LooseCell& l) const {
    using Body = LooseCell::Body;
    return read_value(l.type ? l.type : "", l.style,
                      l.body == Body::Formula ? l.payload.c_str() : nullptr,
                      l.body == Body::Value ? l.payload.c_str() : nullptr, l.body == Body::Inline,
                      [&] { return decode_escapes(l.payload); });
  }

  CellValue value_of(const Cell& c) const {
    return c.node ? value_of(c.node) : value_of(loose_cells[c.loose]);
  }

  Row* find_row(int number) {
    auto it = std::lower_bound(rows.begin(), rows.end(), number,
                               [](const Row& r, int n) { return r.number < n; });
    return it != rows.end() && it->number == number ? &*it : nullptr;
  }
  const Row* find_row(int number) const { return const_cast<Impl*>(this)->find_row(number); }

  static const Cell* find_cell(const Row& row, int column) {
    auto it = std::lower_bound(row.cells.begin(), row.cells.end(), column,
                               [](const Cell& c, int n) { return c.column < n; });
    return it != row.cells.end() && it->column == column ? &*it : nullptr;
  }

  // The row `number`, made when there is none. A new row is loose when `append`
  // puts it at the end of the sheet, and among loose rows always.
  Row& row_for_write(int number, bool append = false) {
    if (number < 1 || number > MAX_ROW)
      throw WorkbookError("Row " + std::to_string(number) + " lies outside the sheet.");
    auto it = std::lower_bound(rows.begin(), rows.end(), number,
                               [](const Row& r, int n) { return r.number < n; });
    if (it != rows.end() && it->number == number) return *it;
    Row row;
    row.number = number;
    const bool loose = (append && it == rows.end()) || (it != rows.begin() && !std::prev(it)->node);
    if (loose) {
      has_loose_rows = true;
    } else {
      // Loose rows are written after every child of the cell data.
      row.node = it == rows.end() || !it->node
                     ? sheet_data.append_child(row_name.c_str())
                     : sheet_data.insert_child_before(row_name.c_str(), it->node);
      row.node.append_attribute("r") = number;
    }
    return *rows.insert(it, std::move(row));
  }

  // The cell at `column` of `row`, made when there is none (`fresh` says which).
  Cell& cell_for_write(Row& row, int column, bool* fresh = nullptr) {
    if (column < 1 || column > MAX_COLUMN)
      throw WorkbookError("Column " + std::to_string(column) + " lies outside the sheet.");
    // Rows are mostly written left to right: try the end before searching.
    auto it = row.cells.empty() || row.cells.back().column < column
                  ? row.cells.end()
                  : std::lower_bound(row.cells.begin(), row.cells.end(), column,
                                     [](const Cell& c, int n) { return c.column < n; });
    const bool found = it != row.cells.end() && it->column == column;
    if (fresh) *fresh = !found;
    if (found) return *it;
    Cell c;
    c.column = column;
    if (row.node) {
      c.node = it == row.cells.end() ? row.node.append_child(cell_name.c_str())
                                     : row.node.insert_child_before(cell_name.c_str(), it->node);
      c.node.append_attribute("r") = cell_ref(row.number, column).c_str();
    } else {
      c.loose = new_loose_cell();
    }
    return *row.cells.insert(it, c);
  }

  std::uint32_t new_loose_cell() {
    if (loose_cells.size() >= IN_DOCUMENT) throw WorkbookError("The sheet holds too many cells.");
    loose_cells.emplace_back();
    return static_cast<std::uint32_t>(loose_cells.size() - 1);
  }

  void clear_payload(Cell& c) {
    if (!c.node) {
      LooseCell& l = loose_cells[c.loose];
      l.type = nullptr;
      l.style_last = false;
      l.body = LooseCell::Body::None;
      l.payload.clear();
      return;
    }
    c.node.remove_attribute("t");
    c.node.remove_attribute("vm");
    c.node.remove_attribute("cm");
    while (pugi::xml_node k = c.node.first_child()) c.node.remove_child(k);
  }

  // The cell's content, on an emptied cell: the t attribute (a literal, or null) and
  // a child element of that name holding `text` (for an inline string, <is><t>).
  void write_content(Cell& c, const char* type, LooseCell::Body body, std::string_view text) {
    if (!c.node) {
      LooseCell& l = loose_cells[c.loose];
      l.type = type;
      l.body = body;
      l.payload.assign(text.data(), text.size());
      return;
    }
    if (type) c.node.append_attribute("t") = type;
    switch (body) {
      case LooseCell::Body::None:
        return;
      case LooseCell::Body::Value:
        c.node.append_child(value_name.c_str()).text().set(text.data(), text.size());
        return;
      case LooseCell::Body::Formula:
        c.node.append_child(formula_name.c_str()).text().set(text.data(), text.size());
        return;
      case LooseCell::Body::Inline:
        set_string_item(c.node.append_child(item_name.c_str()).append_child(text_name.c_str()),
                        text);
        return;
    }
  }

  void write_text(Cell& c, std::string_view value) {
    if (needs_escape(value)) {
      const std::string stored = encode_escapes(value);
      if (stored.size() != value.size()) {  // an escape was needed
        const std::size_t index = wb->add_shared_string(std::string(value), stored);
        write_content(c, "s", LooseCell::Body::Value, std::to_string(index));
        return;
      }
    }
    write_content(c, "inlineStr", LooseCell::Body::Inline, value);
  }

  std::string_view style_of(const Cell& c) const {
    return c.node ? std::string_view(c.node.attribute("s").value())
                  : std::string_view(loose_cells[c.loose].style);
  }

  void set_style(Cell& c, const std::string& style) {
    if (c.node) return set_attr(c.node, "s", style);
    LooseCell& l = loose_cells[c.loose];
    if (l.style.empty()) l.style_last = l.type != nullptr;
    l.style = style;
  }
  void set_style(Cell& c, int xf) { set_style(c, std::to_string(xf)); }

  void remove_style(Cell& c) {
    if (c.node) {
      c.node.remove_attribute("s");
      return;
    }
    loose_cells[c.loose].style.clear();
    loose_cells[c.loose].style_last = false;
  }

  // A value arriving from another workbook: it brings no formatting, except that a
  // date-time needs a date format to stay one.
  void write_value(Cell& c, const CellValue& v) {
    using Body = LooseCell::Body;
    switch (v.kind) {
      case CellValue::Kind::Empty:
        return;
      case CellValue::Kind::Text:
        write_text(c, v.text);
        return;
      case CellValue::Kind::Number:
        write_content(c, nullptr, Body::Value, v.text);
        return;
      case CellValue::Kind::Bool:
        write_content(c, "b", Body::Value, v.text == "0" || v.text == "false" ? "0" : "1");
        return;
      case CellValue::Kind::Error:
        write_content(c, "e", Body::Value, v.text);
        return;
      case CellValue::Kind::IsoDate:
        set_style(c, wb->date_variant(0, false));
        write_content(c, "d", Body::Value, v.text);
        return;
      case CellValue::Kind::Formula:
        write_content(c, nullptr, Body::Formula, v.text);
        return;
      case CellValue::Kind::DateTime: {
        std::string stored = v.text;
        double serial = 0;
        std::string s = text::strip(v.text);
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), serial);
        const bool numeric = ec == std::errc() && p == s.data() + s.size();
        // A time of day has no date, so it is the same serial in either epoch.
        const bool time_only = numeric && serial >= 0 && serial < 1;
        if (numeric && !time_only && v.date1904 != wb->date1904) {
          serial += v.date1904 ? 1462.0 : -1462.0;
          char buf[64];
          auto [end, ec2] = std::to_chars(buf, buf + sizeof buf, serial);
          stored.assign(buf, end);
        }
        set_style(c, wb->date_variant(0, time_only));
        write_content(c, nullptr, Body::Value, stored);
        return;
      }
    }
  }

  // A loose cell made a node at the end of `row` (a document row), as it would have
  // been had it always been one.
  void materialise(Cell& c, Row& row) {
    const LooseCell& l = loose_cells[c.loose];
    Cell made;
    made.column = c.column;
    made.node = row.node.append_child(cell_name.c_str());
    made.node.append_attribute("r") = cell_ref(row.number, c.column).c_str();
    if (!l.style.empty() && !l.style_last) made.node.append_attribute("s") = l.style.c_str();
    write_content(made, l.type, l.body, l.payload);
    if (!l.style.empty() && l.style_last) made.node.append_attribute("s") = l.style.c_str();
    c = made;
  }

  int last_row() const {
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
      if (!it->cells.empty()) return it->number;
    return 0;
  }

  void require_editable() const {
    if (!editable) throw WorkbookError("The workbook was opened for reading only.");
    if (!worksheet) throw WorkbookError("The sheet has no cells to edit.");
  }

  void update_dimension() {
    pugi::xml_node root = doc.document_element();
    pugi::xml_node dim = child(root, "dimension");
    int min_row = 0, max_row = 0, min_col = 0, max_col = 0;
    for (const Row& row : rows) {
      if (row.cells.empty()) continue;
      if (!min_row) min_row = row.number;
      max_row = row.number;
      int first = row.cells.front().column, last = row.cells.back().column;
      min_col = min_col ? std::min(min_col, first) : first;
      max_col = std::max(max_col, last);
    }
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

  // Appends the XML of a loose cell at (row, column), as its node would print.
  void write_loose_cell(std::string& out, int row, const Cell& c) const {
    using Body = LooseCell::Body;
    const LooseCell& l = loose_cells[c.loose];
    const std::size_t bound = 96 +
                              2 * (cell_name.size() + item_name.size() + text_name.size() +
                                   value_name.size() + formula_name.size()) +
                              5 * (l.style.size() + l.payload.size());
    const std::size_t start = out.size();
    out.resize(start + bound);
    char* p = out.data() + start;
    auto style = [&] {
      p = put(p, " s=\"");
      p = put_escaped(p, l.style, true);
      *p++ = '"';
    };
    *p++ = '<';
    p = put(p, cell_name);
    p = put(p, " r=\"");
    char letters[4];
    int n = 0;
    for (int column = c.column; column > 0; column = (column - 1) / 26)
      letters[n++] = static_cast<char>('A' + (column - 1) % 26);
    while (n > 0) *p++ = letters[--n];
    p = std::to_chars(p, p + 16, row).ptr;
    *p++ = '"';
    if (!l.style.empty() && !l.style_last) style();
    if (l.type) {
      p = put(p, " t=\"");
      p = put(p, l.type);
      *p++ = '"';
    }
    if (!l.style.empty() && l.style_last) style();
    if (l.body == Body::None) {
      p = put(p, "/>");
    } else {
      *p++ = '>';
      auto element = [&](const std::string& name, std::string_view attributes) {
        *p++ = '<';
        p = put(p, name);
        p = put(p, attributes);
        *p++ = '>';
        p = put_escaped(p, l.payload, false);
        *p++ = '<';
        *p++ = '/';
        p = put(p, name);
        *p++ = '>';
      };
      if (l.body == Body::Inline) {
        *p++ = '<';
        p = put(p, item_name);
        *p++ = '>';
        element(text_name, has_edge_space(l.payload) ? " xml:space=\"preserve\"" : "");
        *p++ = '<';
        *p++ = '/';
        p = put(p, item_name);
        *p++ = '>';
      } else {
        element(l.body == Body::Value ? value_name : formula_name, "");
      }
      *p++ = '<';
      *p++ = '/';
      p = put(p, cell_name);
      *p++ = '>';
    }
    out.resize(static_cast<std::size_t>(p - out.data()));
  }

  // The part's XML: the document's serialisation, with the loose rows written as
  // the last rows of the cell data.
  std::string xml() const {
    if (!has_loose_rows) return xml_text(doc);
    ChunkWriter w;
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
              flush();
              c.node.print(w, "", SAVE_FLAGS, pugi::encoding_utf8);
            } else {
              write_loose_cell(text, row.number, c);
            }
          }
          text += "</";
          text += row_name;
          text += '>';
          if (text.size() > ChunkWriter::kChunk) flush();
        }
        flush();
        write_end_tag(w, sheet_data);
      }
      write_end_tag(w, root);
    }
    return w.join();
  }
};

Sheet::Sheet(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Sheet::~Sheet() = default;

bool Sheet::has_cells() const { return impl_->worksheet; }

int Sheet::last_row() const { return impl_->last_row(); }

std::vector<RowValues> Sheet::rows() const {
  std::vector<RowValues> out;
  out.reserve(impl_->rows.size());
  std::size_t dense = 0;
  for (const Impl::Row& row : impl_->rows) {
    if (row.cells.empty()) continue;
    // Rows are handed out from column 1 on: a few cells far to the right in many rows
    // must not blow up into billions of empty ones.
    dense += static_cast<std::size_t>(row.cells.back().column);
    if (dense > MAX_DENSE_CELLS)
      throw WorkbookError("The sheet " + impl_->part + " is too large to read.");
    RowValues values;
    values.number = row.number;
    values.cells.resize(static_cast<std::size_t>(row.cells.back().column));
    for (const Impl::Cell& c : row.cells)
      values.cells[static_cast<std::size_t>(c.column - 1)] = impl_->value_of(c);
    out.push_back(std::move(values));
  }
  return out;
}

std::vector<int> Sheet::row_numbers() const {
  std::vector<int> out;
  out.reserve(impl_->rows.size());
  for (const Impl::Row& row : impl_->rows)
    if (!row.cells.empty()) out.push_back(row.number);
  return out;
}

std::vector<CellValue> Sheet::row_values(int row) const {
  std::vector<CellValue> out;
  const Impl::Row* r = impl_->find_row(row);
  if (!r || r->cells.empty()) return out;
  out.resize(static_cast<std::size_t>(r->cells.back().column));
  for (const Impl::Cell& c : r->cells)
    out[static_cast<std::size_t>(c.column - 1)] = impl_->value_of(c);
  return out;
}

CellValue Sheet::value(int row, int column) const {
  const Impl::Row* r = impl_->find_row(row);
  if (!r) return {};
  const Impl::Cell* c = Impl::find_cell(*r, column);
  return c ? impl_->value_of(*c) : CellValue{};
}

void Sheet::append_row(const std::vector<CellValue>& values) {
  impl_->require_editable();
  const int number = impl_->last_row() + 1;
  if (number > MAX_ROW) throw WorkbookError("The sheet has no room for another row.");
  bool any = false;
  for (const CellValue& v : values) any = any || !v.empty();
  if (!any) return;
  Impl::Row& row = impl_->row_for_write(number, /*append=*/true);
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i].empty()) continue;
    bool fresh = false;
    Impl::Cell& c = impl_->cell_for_write(row, static_cast<int>(i) + 1, &fresh);
    if (!fresh) impl_->clear_payload(c);
    impl_->write_value(c, values[i]);
  }
  impl_->dirty = true;
}

void Sheet::set_text(int row, int column, std::string_view text) {
  impl_->require_editable();
  Impl::Row& r = impl_->row_for_write(row);
  Impl::Cell& c = impl_->cell_for_write(r, column);
  impl_->clear_payload(c);
  impl_->write_text(c, text);
  impl_->dirty = true;
}

void Sheet::reorder_rows(int first, const std::vector<int>& sources) {
  impl_->require_editable();
  Impl& s = *impl_;
  using Cell = Impl::Cell;
  const int n = static_cast<int>(sources.size());
  std::vector<int> inverse(static_cast<std::size_t>(n), -1);
  bool moves = false;
  for (int k = 0; k < n; ++k) {
    int src = sources[static_cast<std::size_t>(k)] - first;
    if (src < 0 || src >= n || inverse[static_cast<std::size_t>(src)] != -1)
      throw WorkbookError("The new row order is not a permutation of the rows.");
    inverse[static_cast<std::size_t>(src)] = k;
    moves = moves || src != k;
  }
  if (!moves) return;

  // A shared formula cannot move without rewriting its references: its cells keep
  // their last computed values instead.
  for (Impl::Row& row : s.rows)
    for (Cell& c : row.cells)
      if (c.node)
        if (pugi::xml_node f = child(c.node, "f");
            f && std::string_view(f.attribute("t").value()) == "shared")
          c.node.remove_child(f);

  // Take the moving rows' cells out, noting each position's formatting (the cells' s).
  // Document cells wait in `held`; those that land in loose rows stay there.
  if (!s.held) s.held = s.doc.append_child("held");
  std::vector<std::vector<Cell>> taken(static_cast<std::size_t>(n));
  std::vector<std::vector<std::pair<int, std::string>>> styles(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) {
    if (sources[static_cast<std::size_t>(k)] == first + k) continue;
    Impl::Row* row = s.find_row(first + k);
    if (!row) continue;
    for (Cell& c : row->cells) {
      styles[static_cast<std::size_t>(k)].emplace_back(c.column, std::string(s.style_of(c)));
      if (c.node && row->node) s.held.append_move(c.node);
      taken[static_cast<std::size_t>(k)].push_back(c);
    }
    row->cells.clear();
  }
  // Put each row's cells at its new position, with that position's formatting.
  for (int k = 0; k < n; ++k) {
    const int src = sources[static_cast<std::size_t>(k)] - first;
    if (src == k) continue;
    const auto& from = taken[static_cast<std::size_t>(src)];
    const auto& look = styles[static_cast<std::size_t>(k)];
    if (from.empty() && look.empty()) continue;
    Impl::Row& row = s.row_for_write(first + k);
    std::size_t i = 0, j = 0;
    while (i < from.size() || j < look.size()) {
      const int column = i < from.size() && (j >= look.size() || from[i].column <= look[j].first)
                             ? from[i].column
                             : look[j].first;
      Cell c;
      const bool moved = i < from.size() && from[i].column == column;
      if (moved) c = from[i++];
      const std::string* style =
          j < look.size() && look[j].first == column ? &look[j++].second : nullptr;
      if (!moved) {
        if (!style || style->empty()) continue;
        c.column = column;
        if (row.node) {
          c.node = row.node.append_child(s.cell_name.c_str());
          c.node.append_attribute("r");
        } else {
          c.loose = s.new_loose_cell();
        }
      } else if (row.node) {
        if (c.node)
          row.node.append_move(c.node);
        else
          s.materialise(c, row);
      }
      if (c.node) Impl::set_attr(c.node, "r", cell_ref(first + k, column));
      const int from_xf = to_int(s.style_of(c), 0);
      if (style && !style->empty())
        s.set_style(c, *style);
      else
        s.remove_style(c);
      // A date keeps showing as a date where the cell it lands in had no date format.
      const Impl::LooseCell* l = c.node ? nullptr : &s.loose_cells[c.loose];
      std::string_view type =
          l ? std::string_view(l->type ? l->type : "") : c.node.attribute("t").value();
      const char* value = nullptr;
      if (l) {
        if (l->body == Impl::LooseCell::Body::Value) value = l->payload.c_str();
      } else if (pugi::xml_node v = child(c.node, "v")) {
        value = v.child_value();
      }
      if ((type.empty() || type == "n") && value && s.wb->is_date_style(from_xf)) {
        const int to_xf = to_int(s.style_of(c), 0);
        double serial = 0;
        std::string_view stored = value;
        std::from_chars(stored.data(), stored.data() + stored.size(), serial);
        if (!s.wb->is_date_style(to_xf))
          s.set_style(c, s.wb->date_variant(to_xf, serial >= 0 && serial < 1));
      }
      // A cell left with neither a value nor formatting is not kept.
      const bool empty = l ? l->body == Impl::LooseCell::Body::None && l->style.empty()
                           : !c.node.first_child() && !c.node.attribute("s");
      if (empty) {
        if (c.node) c.node.parent().remove_child(c.node);
        continue;
      }
      row.cells.push_back(c);
    }
  }
  if (!s.held.first_child()) {
    s.doc.remove_child(s.held);
    s.held = pugi::xml_node();
  }

  // A merged range within one moved row goes with that row's values.
  if (pugi::xml_node merges = child(s.doc.document_element(), "mergeCells")) {
    for (pugi::xml_node m = merges.first_child(); m; m = m.next_sibling()) {
      if (!is(m, "mergeCell")) continue;
      std::string_view ref = m.attribute("ref").value();
      std::size_t colon = ref.find(':');
      if (colon == std::string_view::npos) continue;
      CellRef a = parse_cell_ref(ref.substr(0, colon));
      CellRef b = parse_cell_ref(ref.substr(colon + 1));
      if (a.row != b.row || a.row < first || a.row >= first + n) continue;
      int to = first + inverse[static_cast<std::size_t>(a.row - first)];
      std::string moved = cell_ref(to, a.column) + ":" + cell_ref(to, b.column);
      m.attribute("ref").set_value(moved.c_str());
    }
  }
  s.dirty = true;
}

// ---------------------------------------------------------------------------------

Workbook::Workbook(std::string bytes, FormulaMode mode)
    : parts_(std::make_unique<WorkbookParts>(std::move(bytes), mode)) {}
Workbook::~Workbook() = default;

std::vector<std::string> Workbook::sheet_names() const {
  std::vector<std::string> out;
  for (const auto& e : parts_->sheets) out.push_back(e.name);
  return out;
}

std::size_t Workbook::sheet_count() const { return parts_->sheets.size(); }

std::optional<std::size_t> Workbook::find_sheet(std::string_view name) const {
  auto it = parts_->sheet_by_name.find(std::string(name));
  if (it == parts_->sheet_by_name.end()) return std::nullopt;
  return it->second;
}

Sheet& Workbook::sheet(std::size_t index) {
  auto& e = parts_->sheets.at(index);
  if (!e.sheet) {
    auto impl = std::make_unique<Sheet::Impl>();
    impl->wb = parts_.get();
    impl->part = e.part;
    impl->worksheet = e.worksheet;
    impl->editable = parts_->mode == FormulaMode::AsWritten;
    if (e.worksheet) impl->load(parts_->read_part(e.part));
    e.sheet.reset(new Sheet(std::move(impl)));
  }
  return *e.sheet;
}

std::size_t Workbook::add_sheet(const std::string& requested) {
  WorkbookParts& p = *parts_;
  if (p.mode != FormulaMode::AsWritten)
    throw WorkbookError("The workbook was opened for reading only.");
  std::string name = requested;
  if (p.lowered_names.count(text::lower_ascii(name))) {
    int& n = p.next_name_suffix.try_emplace(requested, 2).first->second;
    for (;; ++n) {
      std::string tail = "_" + std::to_string(n);
      name = text::prefix(requested, 31 - tail.size()) + tail;
      if (!p.lowered_names.count(text::lower_ascii(name))) break;
    }
    ++n;
  }
  const std::string dir = part_dir(p.workbook_part);
  int number = std::max(p.next_sheet_part, static_cast<int>(p.sheets.size()) + 1);
  auto part_taken = [&](const std::string& part) {
    return p.zip.has(part) || p.lowered_parts.count(text::lower_ascii(part)) > 0;
  };
  while (part_taken(dir + "worksheets/sheet" + std::to_string(number) + ".xml")) ++number;
  p.next_sheet_part = number + 1;
  const std::string target = "worksheets/sheet" + std::to_string(number) + ".xml";
  const std::string part = dir + target;
  const std::string id = p.new_relationship(WORKSHEET_REL, target);
  p.add_override(part, WORKSHEET_TYPE);

  pugi::xml_node wb = p.workbook_doc.document_element();
  pugi::xml_node sheets = child(wb, "sheets");
  if (!sheets) throw WorkbookError("The workbook part lists no sheets.");
  std::string rel_prefix;
  for (pugi::xml_attribute a = wb.first_attribute(); a; a = a.next_attribute())
    if (std::strncmp(a.name(), "xmlns:", 6) == 0 && std::strcmp(a.value(), REL_NS) == 0)
      rel_prefix = a.name() + 6;
  if (rel_prefix.empty()) {
    rel_prefix = "r";
    for (int k = 2; wb.attribute(("xmlns:" + rel_prefix).c_str()); ++k)
      rel_prefix = "r" + std::to_string(k);
    wb.append_attribute(("xmlns:" + rel_prefix).c_str()) = REL_NS;
  }
  pugi::xml_node s = sheets.append_child((prefix_of(sheets) + "sheet").c_str());
  s.append_attribute("name") = name.c_str();
  s.append_attribute("sheetId") = ++p.max_sheet_id;
  s.append_attribute((rel_prefix + ":id").c_str()) = id.c_str();
  p.workbook_dirty = true;

  WorkbookParts::Entry e;
  e.name = name;
  e.part = part;
  e.worksheet = true;
  auto impl = std::make_unique<Sheet::Impl>();
  impl->wb = parts_.get();
  impl->part = part;
  impl->worksheet = true;
  impl->editable = true;
  impl->load(
      std::string(
          "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet xmlns=\"") +
      MAIN_NS + "\" xmlns:r=\"" + REL_NS + "\"><dimension ref=\"A1\"/><sheetData/></worksheet>");
  impl->dirty = true;
  e.sheet.reset(new Sheet(std::move(impl)));
  p.index_sheet(e, p.sheets.size());
  p.sheets.push_back(std::move(e));
  return p.sheets.size() - 1;
}

void Workbook::write_ahead(std::size_t index) {
  WorkbookParts& p = *parts_;
  if (p.mode != FormulaMode::AsWritten)
    throw WorkbookError("The workbook was opened for reading only.");
  Sheet::Impl* sheet = p.sheets.at(index).sheet ? p.sheets[index].sheet->impl_.get() : nullptr;
  if (!sheet || !sheet->dirty) return;
  sheet->update_dimension();
  p.zip.put(sheet->part, sheet->xml());
  sheet->dirty = false;
}

std::string Workbook::save() {
  WorkbookParts& p = *parts_;
  if (p.mode != FormulaMode::AsWritten)
    throw WorkbookError("The workbook was opened for reading only.");
  p.drop_calc_chain();
  // The largest sheets first: the package starts compressing each one as it is put,
  // while the next is written.
  std::vector<Sheet::Impl*> dirty;
  for (auto& e : p.sheets)
    if (e.sheet && e.sheet->impl_->dirty) dirty.push_back(e.sheet->impl_.get());
  std::stable_sort(dirty.begin(), dirty.end(), [](const Sheet::Impl* a, const Sheet::Impl* b) {
    return a->rows.size() > b->rows.size();
  });
  for (Sheet::Impl* sheet : dirty) {
    sheet->update_dimension();
    p.zip.put(sheet->part, sheet->xml());
  }
  if (p.styles_dirty) p.zip.put(p.styles_part, xml_text(p.styles_doc));
  if (p.sst_dirty) p.zip.put(p.sst_part, xml_text(p.sst_doc));
  if (p.workbook_dirty) {
    p.zip.put(p.workbook_part, xml_text(p.workbook_doc));
    p.zip.put(p.rels_part, xml_text(p.rels_doc));
  }
  if (p.content_types_dirty) p.zip.put(CONTENT_TYPES, xml_text(p.content_types));
  return p.zip.save();
}

}  // namespace crawler_cdp::excel::xlsx
