// Per-user protection of small secrets kept in files (the bot token, the marketplace
// session). A protected value is a text with a recognisable prefix and a base64 payload, so
// a plain value typed into a file by hand is still told apart and read as it is.
//
// Windows uses the system's user-scoped data protection (DPAPI): only the same user on the
// same computer can read the value back. Elsewhere the same contract rests on AES-256-GCM
// with a random per-user key kept outside the data directory, so a copied data folder alone
// does not reveal its secrets.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "halvik/support/errors.h"

namespace halvik::platform {

// A value that cannot be protected or read back. The message never contains the secret.
class DataProtectionError : public NamedError {
 public:
  using NamedError::NamedError;
  const char* type_name() const noexcept override { return "DataProtectionError"; }
};

// Prefix of values protected with DPAPI.
inline constexpr std::string_view DPAPI_PREFIX = "dpapi:";
// Prefix of values protected with the per-user key file.
inline constexpr std::string_view KEY_FILE_PREFIX = "aesgcm:";

class DataProtection {
 public:
  virtual ~DataProtection() = default;

  // The protected text of a secret: prefix + base64. Equal inputs give different texts.
  // Throws DataProtectionError when the system refuses.
  virtual std::string protect(std::string_view plain) const = 0;

  // The secret inside a protected text. A text without a protected prefix is a value written
  // by hand and comes back unchanged. Damaged text, or text protected for another user or
  // computer, throws DataProtectionError.
  virtual std::string unprotect(std::string_view text) const = 0;

  // True when the text carries one of the protected prefixes (of any platform, so a value
  // carried over from another system fails clearly instead of passing as a plain secret).
  virtual bool is_protected(std::string_view text) const;
};

#ifdef _WIN32
// The system's user-scoped protection.
class DpapiDataProtection final : public DataProtection {
 public:
  std::string protect(std::string_view plain) const override;
  std::string unprotect(std::string_view text) const override;
};
#else
// AES-256-GCM with a 32-byte random key in an owner-only file (0600, in a 0700 folder),
// created on first use. An empty key_file means default_key_file(), looked up on every
// call so that a changed XDG_CONFIG_HOME takes effect.
class KeyFileDataProtection final : public DataProtection {
 public:
  explicit KeyFileDataProtection(std::filesystem::path key_file = {});
  std::string protect(std::string_view plain) const override;
  std::string unprotect(std::string_view text) const override;
  const std::filesystem::path& key_file() const { return key_file_; }

 private:
  std::filesystem::path key_file_;
};

// <user configuration folder>/halvik/user.key
std::filesystem::path default_key_file();
#endif

// The current user's protection: DPAPI on Windows, the default key file elsewhere.
const DataProtection& user_data_protection();

}  // namespace halvik::platform
