#define PCRE2_CODE_UNIT_WIDTH 8
#include "halvik/support/regex.h"

#include <pcre2.h>

#include <stdexcept>

namespace halvik::text {

std::string RegexMatch::str(std::size_t group) const {
  if (!matched(group)) return {};
  return std::string(subject.substr(groups[group].begin, groups[group].end - groups[group].begin));
}

namespace {

// Python spells a BMP code point \uXXXX; PCRE2 wants \x{XXXX}.
std::string translate_python_escapes(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size());
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\' && i + 1 < pattern.size()) {
      if (pattern[i + 1] == 'u' && i + 6 <= pattern.size()) {
        out += "\\x{";
        out.append(pattern.substr(i + 2, 4));
        out += "}";
        i += 5;
        continue;
      }
      out += pattern[i];
      out += pattern[i + 1];
      ++i;
      continue;
    }
    out += pattern[i];
  }
  return out;
}

struct MatchDataDeleter {
  void operator()(pcre2_match_data* md) const { pcre2_match_data_free(md); }
};

}  // namespace

struct Regex::Impl {
  pcre2_code* code = nullptr;
  ~Impl() { pcre2_code_free(code); }

  std::optional<RegexMatch> match(std::string_view subject, std::size_t start,
                                  uint32_t options) const {
    // The match data is created for each call, so calls on one Regex share only the compiled code.
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> md(
        pcre2_match_data_create_from_pattern(code, nullptr));
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start,
                         options, md.get(), nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
    if (rc < 0) {
      PCRE2_UCHAR buf[256];
      pcre2_get_error_message(rc, buf, sizeof buf);
      throw std::runtime_error(std::string("regex match failed: ") + reinterpret_cast<char*>(buf));
    }
    // The count comes from the pattern, so groups that took no part still have an entry, left at
    // its default.
    uint32_t count = pcre2_get_ovector_count(md.get());
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
    RegexMatch m;
    m.subject = subject;
    m.groups.resize(count);
    for (uint32_t g = 0; g < count; ++g) {
      if (ov[2 * g] != PCRE2_UNSET) m.groups[g] = {ov[2 * g], ov[2 * g + 1]};
    }
    return m;
  }
};

Regex::Regex(std::string_view pattern, unsigned flags) : impl_(std::make_unique<Impl>()) {
  // UCP makes \w, \d and \b follow Unicode properties, Cyrillic included; MATCH_INVALID_UTF lets a
  // subject with broken UTF-8 be searched instead of failing.
  uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (flags & IGNORE_CASE) options |= PCRE2_CASELESS;
  if (flags & MULTILINE) options |= PCRE2_MULTILINE;
  if (flags & DOT_ALL) options |= PCRE2_DOTALL;
  std::string translated = translate_python_escapes(pattern);
  int error = 0;
  PCRE2_SIZE offset = 0;
  impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(),
                              options, &error, &offset, nullptr);
  if (impl_->code == nullptr) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(error, buf, sizeof buf);
    throw std::invalid_argument("bad regular expression at " + std::to_string(offset) + ": " +
                                reinterpret_cast<char*>(buf));
  }
  pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE);  // optional speed-up; failure is harmless
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::optional<RegexMatch> Regex::search(std::string_view subject, std::size_t start) const {
  // PCRE2 reports a start past the end as an error, which match would throw; here it is a miss.
  if (start > subject.size()) return std::nullopt;
  return impl_->match(subject, start, 0);
}

std::optional<RegexMatch> Regex::full_match(std::string_view subject) const {
  // Both anchors bind during matching, so a|ab takes all of "ab" by backtracking to the second
  // branch.
  auto m = impl_->match(subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
  return m;
}

std::vector<RegexMatch> Regex::find_all(std::string_view subject) const {
  std::vector<RegexMatch> out;
  std::size_t pos = 0;
  // The end itself is tried, so an empty match there counts; next then passes the size and ends
  // the loop.
  while (pos <= subject.size()) {
    // The whole subject is passed with an offset, so lookbehind and \b still see the text before
    // pos.
    auto m = impl_->match(subject, pos, 0);
    if (!m) break;
    std::size_t next = m->end();
    if (m->end() == m->begin()) {
      // Empty match: step over one whole code point.
      next = m->end() + 1;
      while (next < subject.size() && (static_cast<unsigned char>(subject[next]) & 0xC0) == 0x80)
        ++next;
    }
    out.push_back(std::move(*m));
    pos = next;
  }
  return out;
}

std::string Regex::replace(std::string_view subject,
                           const std::function<std::string(const RegexMatch&)>& with) const {
  std::string out;
  std::size_t last = 0;
  // Matches come in order and do not overlap, so each step copies the gap since the last one, then
  // the replacement.
  for (const RegexMatch& m : find_all(subject)) {
    out.append(subject.substr(last, m.begin() - last));
    out.append(with(m));
    last = m.end();
  }
  out.append(subject.substr(last));
  return out;
}

// The literal goes in as it stands; group references in it are not expanded.
std::string Regex::replace(std::string_view subject, std::string_view literal) const {
  return replace(subject, [literal](const RegexMatch&) { return std::string(literal); });
}

std::size_t Regex::group_index(std::string_view name) const {
  // PCRE2 wants a zero-terminated name, which a view does not promise.
  std::string n(name);
  int idx = pcre2_substring_number_from_name(impl_->code, reinterpret_cast<PCRE2_SPTR>(n.c_str()));
  return idx < 0 ? std::string_view::npos : static_cast<std::size_t>(idx);
}

}  // namespace halvik::text
