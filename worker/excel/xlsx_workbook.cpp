/*
 * Opens a workbook package, hands out its sheets, adds new ones and builds the edited package. All
 * state lives in the WorkbookParts that the Workbook owns, and each Sheet it creates points back
 * to it. Sheets are created on first request and then kept; edits stay in memory, marked by dirty
 * flags, until save() puts the changed parts into the package. Adding and saving need the
 * AsWritten mode and throw otherwise.
 */
#include "excel/xlsx_workbook.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "base/paths.h"
#include "base/text.h"
#include "excel/errors.h"
#include "excel/package_xml.h"
#include "excel/sheet_cells.h"
#include "excel/workbook_parts.h"
#include "excel/xml_check.h"

namespace crawler_cdp::excel::xlsx {

// Each part is first checked as a stream, and only one that needs a repair is read whole, so a
// large sound part is never held in memory here.
bool judge_xml_parts(ZipPackage& zip) {
  bool repaired = false;
  for (const std::string& name : zip.names()) {
    // The sheets our writer streamed are ours; every other XML part, kept as stored
    // or written again from a document of it, is read as a strict reader reads it.
    if (!is_xml_part_name(name) || zip.put_deflated_entry(name)) continue;
    {
      std::unique_ptr<EntryStream> stream = zip.open_stream(name);
      if (!stream) continue;
      const ByteSource source = [&](char* buffer, std::size_t size) {
        return stream->read(buffer, size);
      };
      // Leaving this block, by either way, closes the stream before the part is read again or
      // replaced.
      if (!xml_part_needs_repair(source, name)) continue;
    }
    const std::optional<std::string> bytes = zip.read(name);
    if (auto fixed = repaired_xml_part(*bytes, name)) {
      zip.put(name, std::move(*fixed));
      repaired = true;
    }
  }
  return repaired;
}

Workbook::Workbook(std::string bytes, FormulaMode mode)
    : parts_(std::make_unique<WorkbookParts>(std::move(bytes), mode)) {}
Workbook::Workbook(std::unique_ptr<WorkbookParts> parts) : parts_(std::move(parts)) {}
Workbook::~Workbook() = default;

std::unique_ptr<Workbook> Workbook::from_file(const std::filesystem::path& file, FormulaMode mode) {
  // Read where it lies, for editing too: the saved package is built from the file.
  return std::unique_ptr<Workbook>(new Workbook(
      std::make_unique<WorkbookParts>(PackageFile{file, mode == FormulaMode::AsWritten}, mode)));
}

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
  // An index out of range throws std::out_of_range. The Sheet is held by pointer, so a returned
  // reference stays valid when add_sheet grows the list.
  auto& e = parts_->sheets.at(index);
  if (!e.sheet) {
    auto impl = std::make_unique<Sheet::Impl>();
    impl->wb = parts_.get();
    impl->part = e.part;
    impl->worksheet = e.worksheet;
    impl->editable = parts_->mode == FormulaMode::AsWritten;
    // Cells are loaded here only for editing: as a stream if that works, else from the whole part.
    // Chart sheets and sheets opened for values get no load at this point.
    if (e.worksheet && impl->editable && !impl->load_streamed())
      impl->load(parts_->read_part(e.part));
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
    // The counter is kept per requested name, so adding "Data" again and again does not retry old
    // suffixes: with "Data" taken, the next are "Data_2" and "Data_3". The loop still tests each
    // candidate, as a sheet may already bear that name.
    int& n = p.next_name_suffix.try_emplace(requested, 2).first->second;
    for (;; ++n) {
      std::string tail = "_" + std::to_string(n);
      // The base is cut, not the suffix: "_2" leaves 29 of the 31 characters, "_10" leaves 28.
      name = text::prefix(requested, 31 - tail.size()) + tail;
      if (!p.lowered_names.count(text::lower_ascii(name))) break;
    }
    ++n;
  }
  const std::string dir = part_dir(p.workbook_part);
  int number = std::max(p.next_sheet_part, static_cast<int>(p.sheets.size()) + 1);
  // The lower-cased set also catches a part whose name differs only in ASCII case.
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
  // The sheet's id attribute must be in the relationships namespace, whatever prefix the workbook
  // binds to it. A default "xmlns" would not do, as it does not apply to attributes.
  for (pugi::xml_attribute a = wb.first_attribute(); a; a = a.next_attribute())
    if (std::strncmp(a.name(), "xmlns:", 6) == 0 && std::strcmp(a.value(), REL_NS) == 0)
      rel_prefix = a.name() + 6;
  if (rel_prefix.empty()) {
    rel_prefix = "r";
    // "r" may already be bound to another namespace; then "r2", "r3" and so on are tried.
    for (int k = 2; wb.attribute(("xmlns:" + rel_prefix).c_str()); ++k)
      rel_prefix = "r" + std::to_string(k);
    wb.append_attribute(("xmlns:" + rel_prefix).c_str()) = REL_NS;
  }
  // The new element takes the prefix of its parent, so that it lands in the same namespace.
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
  // Marked as changed at once, so that save() writes the part even if no row is ever added.
  impl->dirty = true;
  e.sheet.reset(new Sheet(std::move(impl)));
  // Must come before the push, which moves the entry away; the current size is the index it will
  // get.
  p.index_sheet(e, p.sheets.size());
  p.sheets.push_back(std::move(e));
  return p.sheets.size() - 1;
}

std::string Workbook::save() {
  WorkbookParts& p = *parts_;
  if (p.mode != FormulaMode::AsWritten)
    throw WorkbookError("The workbook was opened for reading only.");
  // Comes before the documents below are written, so that any change it makes to them is saved
  // too.
  p.drop_calc_chain();
  // Sheets never requested have no object, and those only read are not dirty; both stay as stored.
  for (auto& e : p.sheets)
    if (e.sheet && e.sheet->impl_->dirty) e.sheet->impl_->put_part();
  if (p.styles_dirty) p.zip.put(p.styles_part, xml_text(p.styles_doc));
  if (p.sst_dirty) p.zip.put(p.sst_part, xml_text(p.sst_doc));
  // One flag covers both parts, since a sheet entry and the relationship it names must be saved
  // together.
  if (p.workbook_dirty) {
    p.zip.put(p.workbook_part, xml_text(p.workbook_doc));
    p.zip.put(p.rels_part, xml_text(p.rels_doc));
  }
  if (p.content_types_dirty) p.zip.put(CONTENT_TYPES, xml_text(p.content_types));
  // Has to follow every put above, so that the rewritten parts are judged as well as the stored
  // ones.
  judge_xml_parts(p.zip);
  return p.zip.save();
}

}  // namespace crawler_cdp::excel::xlsx
