#pragma once
// The message of the error an action throws, for tests that compare it as text.
#include <exception>
#include <functional>
#include <string>

namespace crawler_cdp::client::testing {

// What `action` threw as `Error`; "other error: …" for any other exception, "no error"
// when it returned.
template <typename Error>
std::string error_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const Error& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("other error: ") + e.what();
  }
  return "no error";
}

}  // namespace crawler_cdp::client::testing
