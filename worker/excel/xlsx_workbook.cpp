#include "excel/xlsx_workbook.h"

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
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
  static constexpr std::size_t kChunk = 1u << 20;
  std::vector<std::string> chunks;
  std::size_t total = 0;
  void write(const void* data, size_t size) override {
    const char* p = static_cast<const char*>(data);
    total += size;
    while (size > 0) {
      if (chunks.empty() || chunks.back().size() == kChunk) chunks.emplace_back().reserve(kChunk);
      std::string& last = chunks.back();
      const std::size_t n = std::min(size, kChunk - last.size());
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
void set_string_item(pugi::xml_node t, std::string_view stored) {
  bool edge_space =
      !stored.empty() && (stored.front() == ' ' || stored.back() == ' ' || stored.front() == '\t' ||
                          stored.back() == '\t' || stored.front() == '\n' || stored.back() == '\n');
  if (edge_space) t.append_attribute("xml:space") = "preserve";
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
// One sheet's cell data, indexed by row and column over its XML.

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

  struct Row {
    int number = 0;
    pugi::xml_node node;
    std::vector<std::pair<int, pugi::xml_node>> cells;  // ascending columns
  };
  std::vector<Row> rows;  // ascending numbers, rows without cells included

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
        row.cells.emplace_back(column, c);
      }
      if (!cells_ordered) {
        std::stable_sort(row.cells.begin(), row.cells.end(),
                         [](auto& a, auto& b) { return a.first < b.first; });
        dedupe(row.cells);
        if (editable) {
          // Excel refuses cells out of column order: the row is written back sorted,
          // without the duplicates that a later cell shadows.
          std::vector<pugi::xml_node> shadowed;
          for (pugi::xml_node c = r.first_child(); c; c = c.next_sibling())
            if (is(c, "c") && std::none_of(row.cells.begin(), row.cells.end(),
                                           [&](const auto& k) { return k.second == c; }))
              shadowed.push_back(c);
          for (pugi::xml_node c : shadowed) r.remove_child(c);
          for (auto& [column, c] : row.cells) r.append_move(c);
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
        for (auto& [column, c] : row.cells) {
          pugi::xml_attribute r = c.attribute("r");
          if (!r || !*r.value()) set_attr(c, "r", cell_ref(row.number, column));
        }
      }
      if (!ordered) {
        for (Row& row : rows) sheet_data.append_move(row.node);
        dirty = true;
      }
    }
  }

  static void dedupe(std::vector<std::pair<int, pugi::xml_node>>& cells) {
    // Two cells at one position: the later one wins, as a reader would see it.
    std::vector<std::pair<int, pugi::xml_node>> out;
    for (auto& c : cells) {
      if (!out.empty() && out.back().first == c.first)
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
    if (f && wb->mode == FormulaMode::AsWritten)
      return {CellValue::Kind::Formula, f.child_value(), false};
    if (type == "inlineStr") {
      if (!item) return {};
      return CellValue::of_text(string_item_text(item));
    }
    if (!v) return {};
    if (type == "s") {
      const std::string_view stored = v.child_value();
      int index = to_int(stored, -1);
      if (index < 0) index = to_int(text::strip(stored), -1);
      if (index < 0 || static_cast<std::size_t>(index) >= wb->strings.size())
        throw WorkbookError("A cell of " + part + " refers to a missing shared string.");
      return CellValue::of_text(wb->strings[static_cast<std::size_t>(index)]);
    }
    std::string stored = v.child_value();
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

  Row* find_row(int number) {
    auto it = std::lower_bound(rows.begin(), rows.end(), number,
                               [](const Row& r, int n) { return r.number < n; });
    return it != rows.end() && it->number == number ? &*it : nullptr;
  }
  const Row* find_row(int number) const { return const_cast<Impl*>(this)->find_row(number); }

  static pugi::xml_node find_cell(const Row& row, int column) {
    auto it = std::lower_bound(row.cells.begin(), row.cells.end(), column,
                               [](const auto& c, int n) { return c.first < n; });
    return it != row.cells.end() && it->first == column ? it->second : pugi::xml_node();
  }

  Row& row_for_write(int number) {
    if (number < 1 || number > MAX_ROW)
      throw WorkbookError("Row " + std::to_string(number) + " lies outside the sheet.");
    auto it = std::lower_bound(rows.begin(), rows.end(), number,
                               [](const Row& r, int n) { return r.number < n; });
    if (it != rows.end() && it->number == number) return *it;
    Row row;
    row.number = number;
    row.node = it == rows.end() ? sheet_data.append_child(row_name.c_str())
                                : sheet_data.insert_child_before(row_name.c_str(), it->node);
    row.node.append_attribute("r") = number;
    return *rows.insert(it, std::move(row));
  }

  // The cell at `column` of `row`, made when there is none (`fresh` says which).
  pugi::xml_node cell_for_write(Row& row, int column, bool* fresh = nullptr) {
    if (column < 1 || column > MAX_COLUMN)
      throw WorkbookError("Column " + std::to_string(column) + " lies outside the sheet.");
    // Rows are mostly written left to right: try the end before searching.
    auto it = row.cells.empty() || row.cells.back().first < column
                  ? row.cells.end()
                  : std::lower_bound(row.cells.begin(), row.cells.end(), column,
                                     [](const auto& c, int n) { return c.first < n; });
    if (fresh) *fresh = !(it != row.cells.end() && it->first == column);
    if (it != row.cells.end() && it->first == column) return it->second;
    pugi::xml_node c = it == row.cells.end()
                           ? row.node.append_child(cell_name.c_str())
                           : row.node.insert_child_before(cell_name.c_str(), it->second);
    c.append_attribute("r") = cell_ref(row.number, column).c_str();
    row.cells.insert(it, {column, c});
    return c;
  }

  static void clear_payload(pugi::xml_node c) {
    c.remove_attribute("t");
    c.remove_attribute("vm");
    c.remove_attribute("cm");
    while (pugi::xml_node k = c.first_child()) c.remove_child(k);
  }

  void write_text(pugi::xml_node c, std::string_view value) {
    if (needs_escape(value)) {
      const std::string stored = encode_escapes(value);
      if (stored.size() != value.size()) {  // an escape was needed
        c.append_attribute("t") = "s";
        c.append_child(value_name.c_str())
            .text()
            .set(
                static_cast<unsigned long long>(wb->add_shared_string(std::string(value), stored)));
        return;
      }
    }
    c.append_attribute("t") = "inlineStr";
    set_string_item(c.append_child(item_name.c_str()).append_child(text_name.c_str()), value);
  }

  void write_plain(pugi::xml_node c, const char* type, const std::string& stored) {
    if (type) c.append_attribute("t") = type;
    c.append_child(value_name.c_str()).text().set(stored.c_str(), stored.size());
  }

  void set_style(pugi::xml_node c, int xf) {
    pugi::xml_attribute s = c.attribute("s");
    if (!s) s = c.append_attribute("s");
    s.set_value(xf);
  }

  // A value arriving from another workbook: it brings no formatting, except that a
  // date-time needs a date format to stay one.
  void write_value(pugi::xml_node c, const CellValue& v) {
    switch (v.kind) {
      case CellValue::Kind::Empty:
        return;
      case CellValue::Kind::Text:
        write_text(c, v.text);
        return;
      case CellValue::Kind::Number:
        write_plain(c, nullptr, v.text);
        return;
      case CellValue::Kind::Bool:
        write_plain(c, "b", v.text == "0" || v.text == "false" ? "0" : "1");
        return;
      case CellValue::Kind::Error:
        write_plain(c, "e", v.text);
        return;
      case CellValue::Kind::IsoDate:
        set_style(c, wb->date_variant(0, false));
        write_plain(c, "d", v.text);
        return;
      case CellValue::Kind::Formula:
        c.append_child(formula_name.c_str()).text().set(v.text.c_str(), v.text.size());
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
        write_plain(c, nullptr, stored);
        return;
      }
    }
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
      int first = row.cells.front().first, last = row.cells.back().first;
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
    dense += static_cast<std::size_t>(row.cells.back().first);
    if (dense > MAX_DENSE_CELLS)
      throw WorkbookError("The sheet " + impl_->part + " is too large to read.");
    RowValues values;
    values.number = row.number;
    values.cells.resize(static_cast<std::size_t>(row.cells.back().first));
    for (const auto& [column, c] : row.cells)
      values.cells[static_cast<std::size_t>(column - 1)] = impl_->value_of(c);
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
  out.resize(static_cast<std::size_t>(r->cells.back().first));
  for (const auto& [column, c] : r->cells)
    out[static_cast<std::size_t>(column - 1)] = impl_->value_of(c);
  return out;
}

CellValue Sheet::value(int row, int column) const {
  const Impl::Row* r = impl_->find_row(row);
  if (!r) return {};
  pugi::xml_node c = Impl::find_cell(*r, column);
  return c ? impl_->value_of(c) : CellValue{};
}

void Sheet::append_row(const std::vector<CellValue>& values) {
  impl_->require_editable();
  const int number = impl_->last_row() + 1;
  if (number > MAX_ROW) throw WorkbookError("The sheet has no room for another row.");
  bool any = false;
  for (const CellValue& v : values) any = any || !v.empty();
  if (!any) return;
  Impl::Row& row = impl_->row_for_write(number);
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i].empty()) continue;
    bool fresh = false;
    pugi::xml_node c = impl_->cell_for_write(row, static_cast<int>(i) + 1, &fresh);
    if (!fresh) Impl::clear_payload(c);
    impl_->write_value(c, values[i]);
  }
  impl_->dirty = true;
}

void Sheet::set_text(int row, int column, std::string_view text) {
  impl_->require_editable();
  Impl::Row& r = impl_->row_for_write(row);
  pugi::xml_node c = impl_->cell_for_write(r, column);
  Impl::clear_payload(c);
  impl_->write_text(c, text);
  impl_->dirty = true;
}

void Sheet::reorder_rows(int first, const std::vector<int>& sources) {
  impl_->require_editable();
  Impl& s = *impl_;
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
    for (auto& [column, c] : row.cells)
      if (pugi::xml_node f = child(c, "f");
          f && std::string_view(f.attribute("t").value()) == "shared")
        c.remove_child(f);

  // Take the moving rows' cells out, noting each position's formatting (the cells' s).
  pugi::xml_node holder = s.doc.append_child("moving");
  std::vector<std::vector<std::pair<int, pugi::xml_node>>> taken(static_cast<std::size_t>(n));
  std::vector<std::vector<std::pair<int, std::string>>> styles(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) {
    if (sources[static_cast<std::size_t>(k)] == first + k) continue;
    Impl::Row* row = s.find_row(first + k);
    if (!row) continue;
    for (auto& [column, c] : row->cells) {
      styles[static_cast<std::size_t>(k)].emplace_back(column, c.attribute("s").value());
      holder.append_move(c);
      taken[static_cast<std::size_t>(k)].emplace_back(column, c);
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
      const int column = i < from.size() && (j >= look.size() || from[i].first <= look[j].first)
                             ? from[i].first
                             : look[j].first;
      pugi::xml_node c =
          i < from.size() && from[i].first == column ? from[i++].second : pugi::xml_node();
      const std::string* style =
          j < look.size() && look[j].first == column ? &look[j++].second : nullptr;
      if (!c) {
        if (!style || style->empty()) continue;
        c = row.node.append_child(s.cell_name.c_str());
        c.append_attribute("r");
      } else {
        row.node.append_move(c);
      }
      Impl::set_attr(c, "r", cell_ref(first + k, column));
      const int from_xf = to_int(c.attribute("s").value(), 0);
      if (style && !style->empty())
        Impl::set_attr(c, "s", *style);
      else
        c.remove_attribute("s");
      // A date keeps showing as a date where the cell it lands in had no date format.
      std::string_view type = c.attribute("t").value();
      pugi::xml_node v = child(c, "v");
      if ((type.empty() || type == "n") && v && s.wb->is_date_style(from_xf)) {
        const int to_xf = to_int(c.attribute("s").value(), 0);
        double serial = 0;
        std::string_view stored = v.child_value();
        std::from_chars(stored.data(), stored.data() + stored.size(), serial);
        if (!s.wb->is_date_style(to_xf))
          s.set_style(c, s.wb->date_variant(to_xf, serial >= 0 && serial < 1));
      }
      // A cell left with neither a value nor formatting is not kept.
      if (!c.first_child() && !c.attribute("s")) {
        row.node.remove_child(c);
        continue;
      }
      row.cells.emplace_back(column, c);
    }
  }
  s.doc.remove_child(holder);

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

std::string Workbook::save() {
  WorkbookParts& p = *parts_;
  if (p.mode != FormulaMode::AsWritten)
    throw WorkbookError("The workbook was opened for reading only.");
  p.drop_calc_chain();
  for (auto& e : p.sheets) {
    if (!e.sheet || !e.sheet->impl_->dirty) continue;
    e.sheet->impl_->update_dimension();
    p.zip.put(e.part, xml_text(e.sheet->impl_->doc));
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
