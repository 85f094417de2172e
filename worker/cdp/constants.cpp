#include "cdp/constants.h"

#include <cstdlib>

#include "base/text.h"
#include "cdp/url.h"

#ifndef QUILLMERE_PORTAL_BASE_URL_DEFAULT
#define QUILLMERE_PORTAL_BASE_URL_DEFAULT "https://portal.example.invalid:8443"
#endif
#ifndef QUILLMERE_INVOICE_BASE_URL_DEFAULT
#define QUILLMERE_INVOICE_BASE_URL_DEFAULT "https://invoice.example.invalid:8443"
#endif

namespace crawler_cdp::cdp {
namespace {

std::string setting(const char* env_name, const char* built_in) {
  const char* value = std::getenv(env_name);
  std::string url = value && *value ? value : built_in;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::string host_of(const std::string& url) { return split_url(url).hostname().value_or(""); }

}  // namespace

const std::string& DEFAULT_CDP_URL() {
  static const std::string value = [] {
    const char* env = std::getenv("CRAWLER_CDP_URL");
    return env ? std::string(env) : std::string("http://127.0.0.1:9333");
  }();
  return value;
}

const std::string& BASE_URL() {
  static const std::string value =
      setting("QUILLMERE_PORTAL_BASE_URL", QUILLMERE_PORTAL_BASE_URL_DEFAULT);
  return value;
}

const std::string& LOGIN_SUCCESS_URL() {
  static const std::string value = BASE_URL() + "/loginb/";
  return value;
}

const std::string& PORTAL_HOST() {
  static const std::string value = host_of(BASE_URL());
  return value;
}

const std::string& INVOICE_BASE_URL() {
  static const std::string value =
      setting("QUILLMERE_INVOICE_BASE_URL", QUILLMERE_INVOICE_BASE_URL_DEFAULT);
  return value;
}

const std::string& INVOICE_HOST() {
  static const std::string value = host_of(INVOICE_BASE_URL());
  return value;
}

}  // namespace crawler_cdp::cdp
