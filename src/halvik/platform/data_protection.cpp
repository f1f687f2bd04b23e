/*
 * Turns small secrets into prefixed base64 text and back, with one implementation compiled for
 * Windows and another for other systems. On Windows the system call does the sealing; elsewhere
 * both directions first load a 32-byte key from a file, creating it on first use, and then run
 * AES-256-GCM. Reading checks prefixes before decoding: the other platform's prefix is refused,
 * and a text with neither prefix is returned unchanged. The key-file variant stores nonce,
 * ciphertext and tag in that order, and protect and unprotect both compute offsets from it, so
 * they must change together.
 */
#include "halvik/platform/data_protection.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "halvik/platform/user_environment.h"
#include "halvik/support/crypto.h"
#include "halvik/support/files.h"

#ifdef _WIN32
// windows.h first: dpapi.h relies on its types and macros.
// clang-format off
#include <windows.h>
#include <dpapi.h>
// clang-format on
#ifdef _MSC_VER
#pragma comment(lib, "crypt32.lib")
#endif
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#endif

namespace halvik::platform {
namespace fs = std::filesystem;

namespace {

// A text shorter than the prefix simply compares unequal, because substr from position 0 clamps
// the length instead of throwing.
bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

namespace {

// The bytes behind a protected value's prefix.
std::string decode_protected(std::string_view text) {
  // Callers strip the prefix first; only the base64 part may reach this point.
  std::optional<std::string> bytes = crypto::decode_base64(text);
  if (!bytes) throw DataProtectionError("The protected value is not valid base64");
  return std::move(*bytes);
}

}  // namespace

// Looks at the prefix alone, so "aesgcm:" followed by rubbish still counts as protected and fails
// only in unprotect.
bool DataProtection::is_protected(std::string_view text) const {
  return starts_with(text, DPAPI_PREFIX) || starts_with(text, KEY_FILE_PREFIX);
}

#ifdef _WIN32

namespace {

std::string system_error_text(DWORD code) {
  return "error " + std::to_string(code);
}

}  // namespace

std::string DpapiDataProtection::protect(std::string_view plain) const {
  // DATA_BLOB has a non-const pointer even for input; the call only reads through it, which is
  // what makes the const_cast acceptable.
  DATA_BLOB in{static_cast<DWORD>(plain.size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
  DATA_BLOB out{};
  // CRYPTPROTECT_UI_FORBIDDEN makes the call fail rather than show a prompt.
  if (!CryptProtectData(&in, L"Halvik", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    throw DataProtectionError("Windows data protection refused to protect the value (" +
                              system_error_text(GetLastError()) + ")");
  // The system allocates the output buffer, so it is copied out and then released with LocalFree.
  std::string blob(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return std::string(DPAPI_PREFIX) + crypto::encode_base64(blob);
}

std::string DpapiDataProtection::unprotect(std::string_view text) const {
  if (starts_with(text, KEY_FILE_PREFIX))
    throw DataProtectionError(
        "The protected value was written on another system and cannot be read here");
  if (!starts_with(text, DPAPI_PREFIX)) return std::string(text);
  std::string blob = decode_protected(text.substr(DPAPI_PREFIX.size()));
  DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(blob.data())};
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    throw DataProtectionError(
        "The protected value cannot be read: it is damaged or belongs to another Windows user "
        "or computer (" +
        system_error_text(GetLastError()) + ")");
  std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
  // LocalFree does not clear memory, so the secret is wiped from the system's buffer first.
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return plain;
}

const DataProtection& user_data_protection() {
  static const DpapiDataProtection protection;
  return protection;
}

#else

namespace {

// 32 bytes are the 256 bits AES-256 needs. A key file of any other length is rejected by read_key.
constexpr std::size_t KEY_SIZE = 32;
// 12 bytes is the default GCM nonce length in OpenSSL, which is why no call sets the length.
constexpr std::size_t NONCE_SIZE = 12;
constexpr std::size_t TAG_SIZE = 16;
// Binds the ciphertext to its purpose: a blob made by other software with the same key
// primitive does not pass as one of ours.
constexpr std::string_view ASSOCIATED_DATA = "halvik user secret v1";

// With err left at 0 the message ends after the path; otherwise the system's text for that errno
// value follows in brackets.
[[noreturn]] void fail_key(const std::string& what, const fs::path& path, int err = 0) {
  std::string message = what + ": " + path_to_utf8(path);
  if (err != 0) message += " (" + std::generic_category().message(err) + ")";
  throw DataProtectionError(message);
}

// Key bytes wiped from memory when dropped.
struct Key {
  std::array<unsigned char, KEY_SIZE> bytes{};
  ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Owns one OpenSSL context and frees it on every exit, including the throws in protect and
// unprotect. Copying is deleted because two owners would free the same context twice.
struct CipherContext {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
  CipherContext() {
    if (ctx == nullptr) throw DataProtectionError("Cannot start the cipher");
  }
  CipherContext(const CipherContext&) = delete;
  CipherContext& operator=(const CipherContext&) = delete;
};

// Returns false only when the file does not exist, which is load_key's signal to create one. Every
// other problem throws, so a damaged key is reported and not silently replaced, which would make
// all earlier values unreadable.
bool read_key(const fs::path& path, Key& key) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    fail_key("Cannot read the key file", path, errno);
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_size != static_cast<off_t>(KEY_SIZE)) {
    ::close(fd);
    fail_key("The key file is damaged", path);
  }
  // A read may deliver fewer bytes than asked or be interrupted by a signal, so it repeats until
  // all 32 are in. Zero bytes here means the file became shorter after the size check.
  std::size_t done = 0;
  while (done < KEY_SIZE) {
    ssize_t n = ::read(fd, key.bytes.data() + done, KEY_SIZE - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      fail_key("The key file is damaged", path);
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return true;
}

// Only the last folder gets mode 0700; missing parents get the default permissions. Errors from
// creating parents are dropped because mkdir then fails and reports the reason.
void make_private_directory(const fs::path& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return;
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  // EEXIST is accepted because another process may create the folder between the check above and
  // this call.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    fail_key("Cannot create the key folder", dir, errno);
}

// Writes a fresh key beside the target and links it into place, so a concurrent first use
// never sees a half-written key and the first writer's key wins.
void create_key(const fs::path& path) {
  make_private_directory(path.parent_path());
  // The temporary file has to be on the same file system as the target, since a hard link cannot
  // cross file systems.
  const fs::path tmp = files::temporary_sibling(path);
  // O_EXCL refuses a name that already exists, and mode 0600 applies from creation, so the key is
  // not readable by other users even briefly.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) fail_key("Cannot create the key file", path, errno);
  std::string bytes = crypto::random_bytes(KEY_SIZE);
  // A short write counts as failure. The data is synced before the link below gives it its final
  // name.
  bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                 ::fsync(fd) == 0;
  OPENSSL_cleanse(bytes.data(), bytes.size());
  // Saved at once, because close and unlink may overwrite errno.
  int err = errno;
  ::close(fd);
  if (!written) {
    ::unlink(tmp.c_str());
    fail_key("Cannot write the key file", path, err);
  }
  // Unlike rename, link fails with EEXIST when the target exists, so a key another process may
  // already have used is not overwritten.
  int linked = ::link(tmp.c_str(), path.c_str());
  err = errno;
  ::unlink(tmp.c_str());
  if (linked != 0 && err != EEXIST) fail_key("Cannot create the key file", path, err);
}

// The second read matters: if another process created the file first, this picks up that key and
// not the one generated here.
void load_key(const fs::path& path, Key& key) {
  if (read_key(path, key)) return;
  create_key(path);
  if (!read_key(path, key)) fail_key("Cannot read the key file", path, ENOENT);
}

}  // namespace

fs::path default_key_file() {
  return user_config_directory() / "halvik" / "user.key";
}

KeyFileDataProtection::KeyFileDataProtection(fs::path key_file) : key_file_(std::move(key_file)) {}

// The payload is nonce, ciphertext, tag. A 5-byte secret gives 12 + 5 + 16 = 33 bytes, with
// ciphertext at offset 12 and the tag at 17.
std::string KeyFileDataProtection::protect(std::string_view plain) const {
  Key key;
  load_key(key_file_.empty() ? default_key_file() : key_file_, key);
  // GCM loses its protection if a nonce repeats under the same key, so each call draws a new one.
  std::string nonce = crypto::random_bytes(NONCE_SIZE);
  std::string payload = nonce;
  payload.resize(NONCE_SIZE + plain.size() + TAG_SIZE);
  auto* out = reinterpret_cast<unsigned char*>(payload.data());
  CipherContext c;
  int len = 0;
  int final_len = 0;
  // The steps run in this order and stop at the first failure. The update with a null output feeds
  // in the associated data, which is authenticated but not stored; the tag can be fetched only
  // after the final step.
  bool ok = EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.bytes.data(),
                               reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
            EVP_EncryptUpdate(c.ctx, nullptr, &len,
                              reinterpret_cast<const unsigned char*>(ASSOCIATED_DATA.data()),
                              static_cast<int>(ASSOCIATED_DATA.size())) == 1 &&
            EVP_EncryptUpdate(c.ctx, out + NONCE_SIZE, &len,
                              reinterpret_cast<const unsigned char*>(plain.data()),
                              static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(c.ctx, out + NONCE_SIZE + len, &final_len) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(TAG_SIZE),
                                out + NONCE_SIZE + plain.size()) == 1;
  if (!ok) throw DataProtectionError("Cannot protect the value");
  return std::string(KEY_FILE_PREFIX) + crypto::encode_base64(payload);
}

std::string KeyFileDataProtection::unprotect(std::string_view text) const {
  if (starts_with(text, DPAPI_PREFIX))
    throw DataProtectionError(
        "The protected value was written by Windows data protection and cannot be read here");
  if (!starts_with(text, KEY_FILE_PREFIX)) return std::string(text);
  std::string payload = decode_protected(text.substr(KEY_FILE_PREFIX.size()));
  // Keeps the subtraction for body below from wrapping around. Exactly 28 bytes is valid and
  // stands for an empty secret.
  if (payload.size() < NONCE_SIZE + TAG_SIZE)
    throw DataProtectionError("The protected value is damaged");
  Key key;
  load_key(key_file_.empty() ? default_key_file() : key_file_, key);
  const auto* in = reinterpret_cast<const unsigned char*>(payload.data());
  std::size_t body = payload.size() - NONCE_SIZE - TAG_SIZE;
  std::string plain(body, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  std::array<unsigned char, TAG_SIZE> tag{};
  std::memcpy(tag.data(), in + NONCE_SIZE + body, TAG_SIZE);
  CipherContext c;
  int len = 0;
  int final_len = 0;
  // The associated data must match what protect used, and the tag must be set before the final
  // step, which is where it is compared.
  bool ok = EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.bytes.data(), in) == 1 &&
            EVP_DecryptUpdate(c.ctx, nullptr, &len,
                              reinterpret_cast<const unsigned char*>(ASSOCIATED_DATA.data()),
                              static_cast<int>(ASSOCIATED_DATA.size())) == 1 &&
            EVP_DecryptUpdate(c.ctx, out, &len, in + NONCE_SIZE, static_cast<int>(body)) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(TAG_SIZE),
                                tag.data()) == 1 &&
            EVP_DecryptFinal_ex(c.ctx, out + len, &final_len) == 1;
  if (!ok) {
    // Decryption writes output before the tag has been checked, so unverified bytes are erased
    // before throwing.
    OPENSSL_cleanse(plain.data(), plain.size());
    throw DataProtectionError(
        "The protected value cannot be read: it is damaged or was protected for another user");
  }
  return plain;
}

// Built on first use with an empty path, so each call looks up the default key file again.
const DataProtection& user_data_protection() {
  static const KeyFileDataProtection protection;
  return protection;
}

#endif

}  // namespace halvik::platform
