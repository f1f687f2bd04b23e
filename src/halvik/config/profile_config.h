// The tutor's profile file: schema, defaults and the validating loader.
#pragma once

#include <filesystem>

#include "halvik/domain/records.h"

namespace halvik::config {

struct AppConfig {
  domain::TutorProfile profile;
  domain::RunMode mode = domain::RunMode::NOTIFY;
  bool operator==(const AppConfig&) const = default;
};

// Reads and validates the file afresh. Throws halvik::ValueError (or the record's own
// std::invalid_argument) with the exact English message; std::filesystem::filesystem_error
// when the file cannot be read; std::invalid_argument from the JSON reader for malformed JSON.
AppConfig load_app_config(const std::filesystem::path& path);
// The same rules applied to an already parsed document.
AppConfig app_config_from_json(const json::Json& root);

// Field readers, exposed for the settings forms that share their rules and messages.
std::string required_string(const json::Json& section, const std::string& key);
std::vector<std::string> string_tuple(const json::Json& section, const std::string& key);
int integer_value(const json::Json& section, const std::string& key, const json::Json& fallback);
double float_value(const json::Json& section, const std::string& key, const json::Json& fallback);

}  // namespace halvik::config
