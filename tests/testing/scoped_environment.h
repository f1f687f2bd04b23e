// Sets (or removes) an environment variable for one scope and puts the old value back.
#pragma once

#include <optional>
#include <string>

#include "halvik/platform/user_environment.h"

namespace halvik::testing {

class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, const std::optional<std::string>& value)
      : name_(std::move(name)), old_(platform::get_environment(name_)) {
    if (value)
      platform::set_environment(name_, *value);
    else
      platform::unset_environment(name_);
  }
  ~ScopedEnvironment() {
    if (old_)
      platform::set_environment(name_, *old_);
    else
      platform::unset_environment(name_);
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace halvik::testing
