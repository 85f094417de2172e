#pragma once
// Failures of the workbook layer: a workbook that cannot be read, built or saved.
#include <stdexcept>

namespace crawler_cdp::excel {

class WorkbookError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace crawler_cdp::excel
