#pragma once
// Workbook-wide state of an opened package: the package itself, the workbook part and
// its relationships, the shared strings, the styles, the content types and the list
// of sheets, with the edits that adding sheets, texts and date formats make to them.
#include <pugixml.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "excel/xlsx_workbook.h"
#include "excel/zip_package.h"

namespace crawler_cdp::excel::xlsx {

class WorkbookParts {
 public:
  WorkbookParts(std::string bytes, FormulaMode m) : zip(std::move(bytes)), mode(m) { load(); }
  // A download is refused from its directory, before any of its bytes are read, when
  // its parts declare more than the limits allow.
  WorkbookParts(const PackageFile& file, FormulaMode m) : zip(file), mode(m) {
    zip.check_declared_sizes();
    load();
  }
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

  std::string read_part(const std::string& name);

  bool is_date_style(int xf) const;

  // The cell format `xf` showing dates (or times): `xf` itself when it already does,
  // else a copy of it with a date number format, so that the cell keeps its look.
  int date_variant(int xf, bool time_only);

  int datetime_format_id();

  pugi::xml_node content_types_root();

  void add_override(const std::string& part, const char* type);

  std::string new_relationship(const char* type, const std::string& target);

  void index_sheet(const Entry& e, std::size_t position);

  // Adds `text` (whose escaped form is `stored`) to the shared strings; returns its index.
  std::size_t add_shared_string(std::string text, const std::string& stored);

  void drop_calc_chain();

 private:
  // The parts an edit keeps as stored reach the saved workbook unparsed: none may
  // carry a document type declaration either.
  void check_stored_prologs();

  void load();

  void load_date_styles();

  void create_styles();
};

// Reads the shared strings of `wb.sst_part` into `wb.strings` as a stream; false when
// the package has no such part.
bool stream_shared_strings(WorkbookParts& wb);

}  // namespace crawler_cdp::excel::xlsx
