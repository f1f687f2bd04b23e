// Error types of the browser layer. Each names itself, so a caller that reports
// "{error type}: {message}" can tell a time-out (halvik::TimeoutError) from a closed browser,
// a page script that threw, or a protocol failure.
#pragma once

#include <string>

#include "halvik/support/errors.h"

namespace halvik::cdp {

// The browser program could not be found or started, or did not answer in time.
class BrowserLaunchError : public NamedError {
 public:
  using NamedError::NamedError;
  const char* type_name() const noexcept override { return "BrowserLaunchError"; }
};

// No browser program at any of the places searched; the message names every place tried.
class BrowserNotFoundError : public BrowserLaunchError {
 public:
  using BrowserLaunchError::BrowserLaunchError;
  const char* type_name() const noexcept override { return "BrowserNotFoundError"; }
};

// The browser or the page is gone: the process ended, the pipe closed, the tab was closed
// or its renderer crashed. Nothing more can be done with the object that raised it.
class BrowserClosedError : public NamedError {
 public:
  using NamedError::NamedError;
  const char* type_name() const noexcept override { return "BrowserClosedError"; }
};

// The browser answered a command with an error object.
class ProtocolError : public NamedError {
 public:
  ProtocolError(std::string method, long long code, const std::string& message);
  const char* type_name() const noexcept override { return "ProtocolError"; }
  const std::string& method() const noexcept { return method_; }
  long long code() const noexcept { return code_; }

 private:
  std::string method_;
  long long code_;
};

// A navigation the browser refused or could not complete (net::ERR_..., invalid address).
class NavigationError : public NamedError {
 public:
  using NamedError::NamedError;
  const char* type_name() const noexcept override { return "NavigationError"; }
};

// A page script threw or returned a rejected promise; the message is the script's error.
class ScriptError : public NamedError {
 public:
  using NamedError::NamedError;
  const char* type_name() const noexcept override { return "ScriptError"; }
};

// An element cannot take the action asked for: detached, not editable, no box.
class ElementError : public NamedError {
 public:
  using NamedError::NamedError;
  const char* type_name() const noexcept override { return "ElementError"; }
};

}  // namespace halvik::cdp
