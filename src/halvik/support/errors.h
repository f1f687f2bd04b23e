// Stable, readable error type names for "{error type}: {message}" texts.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace halvik {

// Base of the system's own error types: each names itself.
class NamedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  virtual const char* type_name() const noexcept = 0;
};

class TimeoutError : public NamedError {
 public:
  using NamedError::NamedError;
  const char* type_name() const noexcept override { return "TimeoutError"; }
};

// An invalid value that is not a construction check (those use std::invalid_argument).
class ValueError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// "ValueError" for invalid arguments, "OSError" for file-system failures, the own name of
// a NamedError, and a plain readable name for anything else.
std::string error_type_name(const std::exception& e);
// "{error type}: {message}"
std::string describe_error(const std::exception& e);
// The same for whatever is in flight inside a catch block.
std::string describe_current_exception();

}  // namespace halvik
