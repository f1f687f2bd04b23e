/*
 * Reads the live settings from a JSON file into a checked LiveSettings, and works out the bounds
 * of the pause between polls. The loader parses the whole file, then takes each key through small
 * helpers that supply a default, convert the value or throw ValueError with the key in the
 * message. The first bad value ends the load, so a caller gets complete settings or an exception.
 * The bot token is read before the API address and proxy, because those two are checked against
 * it.
 */
#include "halvik/config/live_settings.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "halvik/platform/user_environment.h"
#include "halvik/support/errors.h"
#include "halvik/support/files.h"
#include "halvik/support/json.h"
#include "halvik/support/numbers.h"
#include "halvik/support/text.h"

namespace halvik::config {
namespace fs = std::filesystem;
using json::Json;

namespace {

// Marked noreturn so that functions such as bot_token can end in a call to it without a return
// statement.
[[noreturn]] void fail(const std::string& message) {
  throw ValueError(message);
}

// Returns a pointer into the object, valid only while that object lives and is not changed. An
// absent key gives a null pointer, but a key whose value is JSON null gives a real pointer, and
// the callers treat the two differently.
const Json* find(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A value's text form, trimmed; null reads like an absent value.
std::string trimmed_text(const Json* value) {
  if (value == nullptr || value->is_null()) return {};
  return text::trim(json::to_text(*value));
}

// JSON numbers and texts that read as numbers; never a boolean. Infinite or NaN values are
// refused too: a pause of that length would stop monitoring for good.
double number_value(const Json& object, const char* key, double absent) {
  // Only an absent key takes the default. A JSON null is present and is not a number, so it is
  // refused below.
  const Json* value = find(object, key);
  if (value == nullptr) return absent;
  std::optional<double> number;
  if (value->is_number())
    number = value->get<double>();
  else if (value->is_string())
    number = numbers::parse_double(value->get_ref<const std::string&>());
  if (!number || !std::isfinite(*number)) fail(std::string(key) + " must be a number");
  return *number;
}

double positive(double value, const char* key) {
  if (value <= 0) fail(std::string(key) + " must be positive");
  return value;
}

double not_negative(double value, const char* key) {
  if (value < 0) fail(std::string(key) + " cannot be negative");
  return value;
}

// Stricter than the number reader: the texts "true" and "false", the numbers 0 and 1, and null are
// refused. The default serves only an absent key.
bool boolean_value(const Json& object, const char* key, bool absent) {
  const Json* value = find(object, key);
  if (value == nullptr) return absent;
  if (!value->is_boolean()) fail(std::string(key) + " must be true or false");
  return value->get<bool>();
}

std::string orders_address(const Json& root) {
  std::string address;
  // The keys are tried in this order and the first one that is not blank wins. A blank or null
  // orders_url falls through to start_url, but one with a wrong scheme is an error and does not
  // fall through.
  for (const char* key : {"orders_url", "start_url", "base_url"}) {
    address = trimmed_text(find(root, key));
    if (!address.empty()) break;
  }
  if (address.empty()) fail("One of orders_url, start_url, base_url is required");
  if (!text::starts_with(address, "https://") && !text::starts_with(address, "http://"))
    fail("orders_url must be an HTTP(S) URL");
  return address;
}

// Gathers the chat from three places and returns at most one id. Comparing trimmed text forms lets
// the same chat be written in several keys: " 42 " in the list and "42" in chat_id count as one,
// while "42" and "43" are refused.
std::vector<std::string> chat_identifiers(const Json& telegram) {
  const Json* listed = find(telegram, "allowed_chat_ids");
  if (listed != nullptr && !listed->is_null() && !listed->is_array())
    fail("telegram.allowed_chat_ids must be an array");
  std::vector<const Json*> candidates;
  if (listed != nullptr && listed->is_array())
    for (const Json& item : *listed) candidates.push_back(&item);
  // These may be null pointers when the keys are absent; trimmed_text turns those into empty
  // texts, which the loop skips.
  candidates.push_back(find(telegram, "chat_id"));
  candidates.push_back(find(telegram, "owner_chat_id"));

  std::vector<std::string> ids;
  for (const Json* candidate : candidates) {
    std::string id = trimmed_text(candidate);
    if (id.empty() || std::find(ids.begin(), ids.end(), id) != ids.end()) continue;
    ids.push_back(std::move(id));
  }
  if (ids.size() > 1) fail("telegram.allowed_chat_ids supports only one owner chat");
  return ids;
}

// A token not marked as protected is returned as written, so a plain one in the file works too. A
// protected one is decrypted and trimmed again, since the first trim touched only the encrypted
// form.
std::string bot_token(const Json& telegram, const platform::DataProtection& protection) {
  std::string token = trimmed_text(find(telegram, "bot_token"));
  if (!protection.is_protected(token)) return token;
  try {
    return text::trim(protection.unprotect(token));
  } catch (const platform::DataProtectionError& e) {
    // The protection's own message names the cause and never the secret.
    fail(std::string("bot_token cannot be read: ") + e.what());
  }
}

// Only the address is lowered, so the schemes passed in must already be in lower case.
bool has_scheme(std::string_view address, std::initializer_list<std::string_view> schemes) {
  const std::string lowered = text::lower(address);
  for (std::string_view scheme : schemes)
    if (text::starts_with(lowered, scheme)) return true;
  return false;
}

// The Bot API's address and its proxy. The client puts the token into the path itself, so
// neither may hold it: both are shown on the connections tab.
void bot_api_route(const Json& telegram, TelegramSettings& settings) {
  std::string base = trimmed_text(find(telegram, "api_base_url"));
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (!base.empty() && !has_scheme(base, {"https://", "http://"}))
    fail("telegram.api_base_url must be an HTTP(S) URL");
  const std::string proxy = trimmed_text(find(telegram, "proxy_url"));
  if (!proxy.empty() && !has_scheme(proxy, {"http://", "https://", "socks5://", "socks5h://"}))
    fail("telegram.proxy_url must begin with http://, https:// or socks5://");
  // The empty token has to be excluded, because searching for an empty text succeeds at position 0
  // and each address would then be refused.
  const std::string& token = settings.bot_token;
  if (!token.empty() && base.find(token) != std::string::npos)
    fail("telegram.api_base_url must not contain the bot token");
  if (!token.empty() && proxy.find(token) != std::string::npos)
    fail("telegram.proxy_url must not contain the bot token");
  settings.api_base_url = std::move(base);
  settings.proxy_url = proxy;
}

}  // namespace

LiveSettings load_live_settings(const fs::path& path, const platform::DataProtection& protection) {
  const std::string bytes = files::read_file(path);
  Json root;
  try {
    root = json::parse(bytes, true);
  } catch (const std::invalid_argument&) {
    fail("Live configuration is not valid JSON: " + files::path_to_utf8(path));
  }
  if (!root.is_object()) fail("Live configuration root must be an object");

  LiveSettings settings;
  settings.orders_url = orders_address(root);

  std::string browser = trimmed_text(find(root, "browser_executable_path"));
  if (!browser.empty()) {
    fs::path program = files::path_from_utf8(browser);
    // The error code overload keeps the check from throwing. A path that cannot be examined counts
    // as no file and gives the same message as a missing one.
    std::error_code ec;
    if (!fs::is_regular_file(program, ec))
      fail("Configured browser executable does not exist: " + browser);
    settings.browser_executable_path = program;
  }

  if (const Json* args = find(root, "browser_args")) {
    if (!args->is_array()) fail("browser_args must be an array");
    for (const Json& arg : *args) {
      // Blank arguments are dropped, but the rest are kept untrimmed, since spaces may belong to
      // an argument.
      std::string value = json::to_text(arg);
      if (!text::trim(value).empty()) settings.browser_args.push_back(std::move(value));
    }
  }

  // The fixed value is both the default and the floor: a smaller positive number is raised to it
  // and a larger one is kept. Zero and negative numbers are refused before the floor applies, not
  // silently raised.
  settings.poll_interval_seconds =
      std::max(positive(number_value(root, "poll_interval_seconds", FIXED_POLL_INTERVAL_SECONDS),
                        "poll_interval_seconds"),
               FIXED_POLL_INTERVAL_SECONDS);
  settings.poll_jitter_seconds =
      std::max(not_negative(number_value(root, "poll_jitter_seconds", FIXED_POLL_JITTER_SECONDS),
                            "poll_jitter_seconds"),
               FIXED_POLL_JITTER_SECONDS);
  // Computed after the interval and the jitter because their sum is one of its lower limits. The
  // maximum can therefore never be shorter than the longest ordinary pause.
  settings.maximum_poll_interval_seconds =
      std::max({positive(number_value(root, "max_poll_interval_seconds",
                                      FIXED_MAXIMUM_POLL_INTERVAL_SECONDS),
                         "max_poll_interval_seconds"),
                FIXED_MAXIMUM_POLL_INTERVAL_SECONDS,
                settings.poll_interval_seconds + settings.poll_jitter_seconds});

  // Stands in for a missing telegram object, so the readers below can take their defaults from it.
  // It must stay in scope as long as the pointer is used.
  const Json empty = Json::object();
  const Json* telegram = find(root, "telegram");
  if (telegram == nullptr) telegram = &empty;
  if (!telegram->is_object()) fail("telegram must be an object");
  settings.telegram.enabled = boolean_value(*telegram, "enabled", true);
  settings.telegram.bot_token = bot_token(*telegram, protection);
  settings.telegram.chat_ids = chat_identifiers(*telegram);

  settings.headless = boolean_value(root, "headless", false);
  // This key sits at the root of the file, not inside the telegram object, although the value is
  // stored with the Telegram settings.
  settings.telegram.timeout_seconds =
      positive(number_value(root, "telegram_request_timeout_seconds", 5.0),
               "telegram_request_timeout_seconds");
  settings.telegram.card_buttons = boolean_value(*telegram, "card_buttons", false);
  settings.card_history_retention_days = positive(
      number_value(root, "card_history_retention_days", DEFAULT_CARD_HISTORY_RETENTION_DAYS),
      "card_history_retention_days");
  // Must run after the token has been stored, because it reads the token from these settings to
  // check the addresses.
  bot_api_route(*telegram, settings.telegram);
  settings.window.card_notifications = boolean_value(root, "card_notifications", true);
  settings.window.close_to_tray = boolean_value(root, "close_to_tray", false);
  settings.window.start_with_system = boolean_value(root, "start_with_system", false);
  return settings;
}

// Returns the shortest and longest pause in seconds around the average. An average of 60 with a
// jitter of 20 gives 40 and 80. An average of 10 with a jitter of 30 has the jitter cut to 9, and
// the lower bound of 1 is raised to 10, giving 10 and 19.
std::pair<double, double> polling_delay_bounds(double average_seconds, double jitter_seconds) {
  const double average = std::clamp(average_seconds, 10.0, 3600.0);
  // The average is at least 10 here, so the upper limit is at least 9 and never falls below the
  // lower one, which std::clamp requires.
  const double jitter = std::clamp(jitter_seconds, 0.0, std::min(1800.0, average - 1.0));
  return {std::max(10.0, average - jitter), std::min(5400.0, average + jitter)};
}

}  // namespace halvik::config
