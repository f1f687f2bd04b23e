#include "halvik/activity/redaction.h"

#include <vector>

#include "halvik/support/regex.h"
#include "halvik/support/text.h"

namespace halvik::activity {

namespace {

using text::Regex;

// A token right after "bot" is caught too: that is how it appears inside Bot API addresses,
// where a word boundary before the digits does not exist.
const Regex& bot_token_pattern() {
  static const Regex re(R"((?:\b|(?<=bot))\d{6,12}:[A-Za-z0-9_-]{20,}\b)");
  return re;
}

const Regex& email_pattern() {
  static const Regex re(R"(\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\.[A-Z]{2,}\b)", Regex::IGNORE_CASE);
  return re;
}

const Regex& user_profile_pattern() {
  static const Regex re(R"(\b[A-Z]:\\Users\\[^\\\s]+)", Regex::IGNORE_CASE);
  return re;
}

// The line mark standing alone is where a line ended, never a value: a key whose value was on
// the next line would otherwise lose the mark to a second redaction.
const Regex& named_secret_pattern() {
  static const Regex re(R"(\b(token|bot_token|authorization|api[_-]?key|secret)\b(\s*[:=]\s*))"
                        R"(((?!⏎(?:\s|$))[^\s,;]+))",
                        Regex::IGNORE_CASE);
  return re;
}

}  // namespace

std::string redact_sensitive_text(std::string_view value) {
  // Re-encoding replaces damaged bytes, so every later step sees valid UTF-8.
  std::string s = text::to_utf8(text::to_u32(value));
  s = text::replace_all(s, "\r\n", "\n");
  s = text::replace_all(s, "\r", "\n");
  s = bot_token_pattern().replace(s, "<токен скрыт>");
  s = email_pattern().replace(s, "<email скрыт>");
  s = user_profile_pattern().replace(s, "%USERPROFILE%");
  s = named_secret_pattern().replace(
      s, [](const text::RegexMatch& m) { return m.str(1) + m.str(2) + "<скрыто>"; });

  std::vector<std::string> pieces;
  for (const std::string& piece : text::split(s, "\n")) {
    std::string trimmed = text::trim(piece);
    if (!trimmed.empty()) pieces.push_back(std::move(trimmed));
  }
  return text::join(pieces, " ⏎ ");
}

}  // namespace halvik::activity
