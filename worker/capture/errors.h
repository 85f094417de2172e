#pragma once
// Failures that change the course of a capture. Unrelated to the CDP layer's own
// LightCdpError family: a handler for one never catches the other.
#include <stdexcept>
#include <string>
#include <utility>

namespace crawler_cdp::errors {

class CrawlerCdpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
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
