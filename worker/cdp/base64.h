#pragma once
// Base64 (standard alphabet) decoding of the screenshots the browser returns.
// Characters outside the alphabet are skipped; missing or misplaced padding is an
// error (Base64Error), so a truncated payload is never taken for an image.
#include <stdexcept>
#include <string>
#include <string_view>

namespace crawler_cdp::cdp {

class Base64Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string base64_decode(std::string_view text);

}  // namespace crawler_cdp::cdp
