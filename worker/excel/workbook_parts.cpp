/*
 * Reads the parts of a workbook package into XML documents and edits them in memory: it adds cell
 * formats, shared strings and relationships, and drops the calculation chain. load() has to run
 * first, since it finds the part names and fills the tables that the other methods extend. Those
 * tables mirror the documents by position: an index into strings or date_xf is also the position
 * of the si or xf element, so both must grow together. A styles or shared strings part that the
 * workbook lacks is created on first need, with its relationship and content type. Changes to a
 * document raise its dirty flag.
 */
#include "excel/workbook_parts.h"

#include <algorithm>
#include <cstring>

#include "base/text.h"
#include "excel/errors.h"
#include "excel/package_xml.h"

namespace crawler_cdp::excel::xlsx {
namespace {

constexpr const char* DATETIME_FORMAT = "yyyy-mm-dd h:mm:ss";
constexpr int TIME_FORMAT_ID = 21;  // built-in h:mm:ss

}  // namespace

std::string WorkbookParts::read_part(const std::string& name) {
  auto data = zip.read(name);
  if (!data) throw WorkbookError("The workbook package lacks its part " + name + ".");
  return std::move(*data);
}

// An index below zero or past the table counts as no date style, so indexes taken from a file can
// be passed in unchecked.
bool WorkbookParts::is_date_style(int xf) const {
  return xf >= 0 && static_cast<std::size_t>(xf) < date_xf.size() && date_xf[xf];
}

// Returns the index of a cell format that shows a date or time and otherwise looks like xf. A
// format that is a date already comes back unchanged, whatever time_only says. Results are
// remembered per pair of xf and time_only, so many cells with one format share a single added
// copy.
int WorkbookParts::date_variant(int xf, bool time_only) {
  if (is_date_style(xf)) return xf;
  auto key = std::make_pair(xf, time_only);
  if (auto it = date_variants.find(key); it != date_variants.end()) return it->second;
  if (styles_part.empty()) create_styles();
  pugi::xml_node root = styles_doc.document_element();
  pugi::xml_node xfs = child(root, "cellXfs");
  if (!xfs) throw WorkbookError("The workbook's styles have no cell formats.");
  pugi::xml_node original;
  // Only xf elements are counted, so comments or other nodes between them do not shift the index.
  // If xf is out of range, original stays null and a bare format is appended instead of a copy.
  int i = 0;
  for (pugi::xml_node n = xfs.first_child(); n; n = n.next_sibling()) {
    if (!is(n, "xf")) continue;
    if (i++ == xf) original = n;
  }
  // Taken before the append, so the old count is the new element's index: with 3 formats present
  // the copy becomes index 3 and the count is then written as 4.
  int index = static_cast<int>(element_count(xfs));
  pugi::xml_node copy =
      original ? xfs.append_copy(original) : xfs.append_child((prefix_of(root) + "xf").c_str());
  for (const char* name : {"numFmtId", "applyNumberFormat"})
    if (!copy.attribute(name)) copy.append_attribute(name);
  copy.attribute("numFmtId").set_value(time_only ? TIME_FORMAT_ID : datetime_format_id());
  copy.attribute("applyNumberFormat").set_value(1);
  set_count(xfs, element_count(xfs));
  // Keeps the table as long as the list of formats, so that is_date_style accepts the returned
  // index and a second call with it returns it unchanged.
  date_xf.resize(static_cast<std::size_t>(index) + 1, false);
  date_xf[static_cast<std::size_t>(index)] = true;
  styles_dirty = true;
  date_variants.emplace(key, index);
  return index;
}

int WorkbookParts::datetime_format_id() {
  if (datetime_format) return *datetime_format;
  pugi::xml_node root = styles_doc.document_element();
  pugi::xml_node formats = child(root, "numFmts");
  // The styleSheet schema wants numFmts ahead of the other children, hence prepend and not append.
  if (!formats) formats = root.prepend_child((prefix_of(root) + "numFmts").c_str());
  // Ids below 164 are kept for built-in formats, so the first custom id is 164 even if the file
  // lists only lower ones. With a highest id of 170 the new one is 171.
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

pugi::xml_node WorkbookParts::content_types_root() {
  if (!content_types_loaded) {
    // The part is read once and then kept, because reading it again would lose overrides added
    // since. The |= lets a repair mark it as changed without clearing a flag set earlier.
    content_types_dirty |=
        parse_repaired_xml(content_types, read_part(CONTENT_TYPES), CONTENT_TYPES);
    content_types_loaded = true;
  }
  return content_types.document_element();
}

void WorkbookParts::add_override(const std::string& part, const char* type) {
  pugi::xml_node root = content_types_root();
  pugi::xml_node o = root.append_child((prefix_of(root) + "Override").c_str());
  // Part names in the content types start at the package root with a slash, while names in the zip
  // have none: "xl/styles.xml" is written as "/xl/styles.xml".
  o.append_attribute("PartName") = ("/" + part).c_str();
  o.append_attribute("ContentType") = type;
  content_types_dirty = true;
}

std::string WorkbookParts::new_relationship(const char* type, const std::string& target) {
  pugi::xml_node root = rels_doc.document_element();
  // The first free "rId<n>": ids below the cursor were taken when it passed them.
  int n = next_relationship;
  while (relationship_ids.count("rId" + std::to_string(n))) ++n;
  // With the cursor at 1 and rId1, rId2 and rId4 taken, this gives rId3 and moves the cursor to 4;
  // the next call skips rId4 and gives rId5.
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

void WorkbookParts::index_sheet(const Entry& e, std::size_t position) {
  // If two sheets have the same name, the first keeps the entry.
  sheet_by_name.try_emplace(e.name, position);
  lowered_names.insert(text::lower_ascii(e.name));
  lowered_parts.insert(text::lower_ascii(e.part));
}

// Appends one string and returns its index. The plain text goes into strings and the stored form
// into the document; the caller supplies both. Equal texts are not looked up here, so each call
// adds an item.
std::size_t WorkbookParts::add_shared_string(std::string text, const std::string& stored) {
  if (sst_part.empty()) {
    const std::string dir = part_dir(workbook_part);
    std::string target = "sharedStrings.xml";
    // Looks for a name not yet in the package: if sharedStrings.xml exists, sharedStrings2.xml is
    // tried next. Setting sst_part afterwards keeps this block from running again.
    for (int n = 2; zip.has(dir + target); ++n)
      target = "sharedStrings" + std::to_string(n) + ".xml";
    sst_part = dir + target;
    parse_xml(sst_doc,
              std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<sst "
                          "xmlns=\"") +
                  MAIN_NS + "\" count=\"0\" uniqueCount=\"0\"/>",
              sst_part);
    // The relationship takes the target relative to the workbook's folder, whereas the override
    // takes the path from the package root.
    new_relationship(SHARED_STRINGS_REL, target);
    add_override(sst_part, SHARED_STRINGS_TYPE);
  }
  pugi::xml_node root = sst_doc.document_element();
  const std::string prefix = prefix_of(root);
  set_string_item(root.append_child((prefix + "si").c_str()).append_child((prefix + "t").c_str()),
                  stored);
  strings.push_back(std::move(text));
  // count is the number of references from cells, so it rises by one for the cell this string is
  // meant for; uniqueCount is the number of items. Both are optional, and a missing one is not
  // added.
  if (pugi::xml_attribute count = root.attribute("count")) count.set_value(count.as_ullong() + 1);
  if (pugi::xml_attribute unique = root.attribute("uniqueCount"))
    unique.set_value(static_cast<unsigned long long>(strings.size()));
  sst_dirty = true;
  return strings.size() - 1;
}

void WorkbookParts::drop_calc_chain() {
  pugi::xml_node root = rels_doc.document_element();
  for (pugi::xml_node r = root.first_child(); r;) {
    // Fetched before the node may be removed, since a removed node has no sibling to go on from.
    // The inner loop does the same.
    pugi::xml_node next = r.next_sibling();
    if (is(r, "Relationship") && ends_with(r.attribute("Type").value(), "/calcChain")) {
      std::string part = resolve_target(part_dir(workbook_part), r.attribute("Target").value());
      zip.remove(part);
      root.remove_child(r);
      workbook_dirty = true;
      pugi::xml_node types = content_types_root();
      for (pugi::xml_node o = types.first_child(); o;) {
        pugi::xml_node after = o.next_sibling();
        // PartName is resolved from the package root so that it can be compared with part in the
        // same form.
        if (is(o, "Override") && resolve_target("", o.attribute("PartName").value()) == part)
          types.remove_child(o);
        o = after;
      }
      content_types_dirty = true;
    }
    r = next;
  }
}

void WorkbookParts::check_stored_prologs() {
  constexpr std::size_t kPrefix = 4096;
  for (const std::string& name : zip.names()) {
    Prolog prolog = scan_prolog(zip.read_prefix(name, kPrefix));
    if (prolog == Prolog::Unfinished) {
      // The prefix ended before the prolog did. Reading the whole part helps only if it is longer
      // than the prefix; otherwise all of it has been scanned already and no document type was
      // found.
      std::optional<std::string> whole = zip.read(name);
      prolog = whole && whole->size() > kPrefix ? scan_prolog(*whole) : Prolog::Clean;
    }
    if (prolog == Prolog::Doctype) throw doctype_error(name);
  }
}

void WorkbookParts::load() {
  // Runs ahead of all parsing, so a document type in any stored part refuses the workbook before a
  // document is built.
  if (mode == FormulaMode::AsWritten) check_stored_prologs();
  // The usual place, used when the package has no root relationships or they name no office
  // document.
  workbook_part = "xl/workbook.xml";
  if (auto root_rels = zip.read("_rels/.rels")) {
    pugi::xml_document doc;
    parse_xml(doc, *root_rels, "_rels/.rels");
    for (pugi::xml_node r = doc.document_element().first_child(); r; r = r.next_sibling())
      if (is(r, "Relationship") && ends_with(r.attribute("Type").value(), "/officeDocument"))
        workbook_part = resolve_target("", r.attribute("Target").value());
  }
  // A part repaired as it is read is written again, so that the saved workbook is
  // well-formed too (the flags only count when it is opened for editing).
  workbook_dirty |= parse_repaired_xml(workbook_doc, read_part(workbook_part), workbook_part);
  rels_part = rels_part_of(workbook_part);
  workbook_dirty |= parse_repaired_xml(rels_doc, read_part(rels_part), rels_part);
  const std::string dir = part_dir(workbook_part);

  std::map<std::string, std::pair<std::string, std::string>> rels;  // id -> (type, part)
  for (pugi::xml_node r = rels_doc.document_element().first_child(); r; r = r.next_sibling()) {
    if (!is(r, "Relationship")) continue;
    // Recorded before external targets are skipped, because their ids are taken too and
    // new_relationship must not give them out again.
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
    // An XML boolean may be written either way. A missing attribute reads as an empty string and
    // leaves the flag false.
    date1904 = v == "1" || v == "true";
  }
  for (pugi::xml_node s = child(child(wb, "sheets"), "sheet"); s; s = s.next_sibling()) {
    if (!is(s, "sheet")) continue;
    std::string id;
    // The relationship id is matched by its local name, since a file may bind any prefix to that
    // namespace. The colon is required so that a plain id attribute is not taken for it.
    for (pugi::xml_attribute a = s.first_attribute(); a; a = a.next_attribute())
      if (std::strcmp(local_name(a.name()), "id") == 0 && std::strchr(a.name(), ':'))
        id = a.value();
    auto rel = rels.find(id);
    // A sheet whose relationship is external ends here as well, as those were left out of rels.
    if (rel == rels.end())
      throw WorkbookError(std::string("The workbook's sheet \"") + s.attribute("name").value() +
                          "\" has no part.");
    Entry e;
    e.name = s.attribute("name").value();
    e.part = rel->second.second;
    e.worksheet = ends_with(rel->second.first, "/worksheet");
    // Must come before the push_back: the current size is the position this sheet will get, and e
    // is moved from afterwards.
    index_sheet(e, sheets.size());
    max_sheet_id = std::max(max_sheet_id, to_int(s.attribute("sheetId").value(), 0));
    sheets.push_back(std::move(e));
  }

  if (!sst_part.empty() && mode == FormulaMode::CachedValues) {
    // Read only: the strings are streamed, and no document of them is kept.
    if (!stream_shared_strings(*this)) sst_part.clear();
  } else if (!sst_part.empty()) {
    if (auto data = zip.read(sst_part)) {
      sst_dirty |= parse_repaired_xml(sst_doc, *data, sst_part);
      for (pugi::xml_node si = sst_doc.document_element().first_child(); si; si = si.next_sibling())
        if (is(si, "si")) strings.push_back(string_item_text(si));
    } else {
      // The relationship names a part that the package lacks. With the name cleared,
      // add_shared_string creates a new part; clearing styles_part below does the same for
      // date_variant.
      sst_part.clear();
    }
  }
  if (!styles_part.empty()) {
    if (auto data = zip.read(styles_part)) {
      styles_dirty |= parse_repaired_xml(styles_doc, *data, styles_part);
      load_date_styles();
    } else {
      styles_part.clear();
    }
  }
}

// Fills date_xf with one entry per xf, in document order, so a cell's style index can be used on
// it directly.
void WorkbookParts::load_date_styles() {
  pugi::xml_node root = styles_doc.document_element();
  std::map<int, std::string> codes;
  for (pugi::xml_node f = child(child(root, "numFmts"), "numFmt"); f; f = f.next_sibling())
    if (is(f, "numFmt"))
      codes[to_int(f.attribute("numFmtId").value(), -1)] = f.attribute("formatCode").value();
  for (pugi::xml_node xf = child(child(root, "cellXfs"), "xf"); xf; xf = xf.next_sibling()) {
    if (!is(xf, "xf")) continue;
    int id = to_int(xf.attribute("numFmtId").value(), 0);
    // A format code in the file wins over the built-in meaning of the same id, so the id alone
    // decides only when numFmts does not list it.
    auto custom = codes.find(id);
    date_xf.push_back(custom != codes.end() ? is_date_format_code(custom->second)
                                            : is_builtin_date_format(id));
  }
}

void WorkbookParts::create_styles() {
  // Excel reserves the first two fills for none and gray125, so both are present although no
  // format here uses the second.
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
  // Matches the single xf in the text above, which is no date format. The first variant added
  // after this gets index 1.
  date_xf.assign(1, false);
  new_relationship(STYLES_REL, "styles.xml");
  add_override(styles_part, STYLES_TYPE);
}

}  // namespace crawler_cdp::excel::xlsx
