#pragma once
// Failures that change the course of a capture. Unrelated to the CDP layer's own
// LightCdpError family: a handler for one never catches the other.
#include <stdexcept>
#include <string>
#include <utility>

#include "base/text.h"

namespace crawler_cdp::errors {

// Messages carry page text, which may hold a NUL: it reads as U+FFFD, so that no
// reader of what() loses the rest of the message.
class CrawlerCdpError : public std::runtime_error {
 public:
  explicit CrawlerCdpError(const std::string& message)
      : std::runtime_error(text::nul_free(message)) {}
  explicit CrawlerCdpError(const char* message) : CrawlerCdpError(std::string(message)) {}
};

class LoginRequired : public CrawlerCdpError {
 public:
  using CrawlerCdpError::CrawlerCdpError;
};

class FormReadbackError : public CrawlerCdpError {
 public:
  using CrawlerCdpError::CrawlerCdpError;
};

class BusinessSessionExpired : public CrawlerCdpError {
 public:
  using CrawlerCdpError::CrawlerCdpError;
};

class NoRecord : public CrawlerCdpError {
 public:
  using CrawlerCdpError::CrawlerCdpError;
};

// A page control that was found but that pointer input cannot reach: no box after
// scrolling it into view, a box of no size or one outside the visible page, or
// something else at the point of the action that stayed there (a dialog, a mask).
// `cover` names that something in a few words ("" when there is none to name).
class ControlNotClickable : public CrawlerCdpError {
 public:
  explicit ControlNotClickable(const std::string& control, const std::string& cover = {})
      : CrawlerCdpError("The portal control could not be clicked: " + control +
                        (cover.empty() ? std::string() : " (covered by " + cover + ")")) {}
};

class HttpRejected : public CrawlerCdpError {
 public:
  HttpRejected(std::string operation, int status)
      : CrawlerCdpError(operation + " was rejected with HTTP " + std::to_string(status) + "."),
        operation(std::move(operation)),
        status(status) {}

  std::string operation;
  int status;
};

}  // namespace crawler_cdp::errors
