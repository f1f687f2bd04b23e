// Unicode-aware regular expressions (PCRE2 in UTF + UCP mode), written in the same syntax
// as Python's `re`: (?P<name>...), lookbehind, \s \d \w \b over all scripts. Compile once,
// keep the object (typically a function-local static), match from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvik::text {

struct RegexMatch {
  // Byte offsets into the subject; a group that did not take part is npos/npos.
  struct Group {
    std::size_t begin = std::string_view::npos;
    std::size_t end = std::string_view::npos;
    bool matched() const { return begin != std::string_view::npos; }
  };
  std::string_view subject;
  std::vector<Group> groups;  // groups[0] is the whole match

  std::size_t begin() const { return groups[0].begin; }
  std::size_t end() const { return groups[0].end; }
  bool matched(std::size_t group) const { return group < groups.size() && groups[group].matched(); }
  std::string str(std::size_t group = 0) const;
};

class Regex {
 public:
  enum Flags : unsigned { NO_FLAGS = 0, IGNORE_CASE = 1, MULTILINE = 2, DOT_ALL = 4 };

  // Throws std::invalid_argument with PCRE2's message when the pattern does not compile.
  explicit Regex(std::string_view pattern, unsigned flags = NO_FLAGS);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;

  // First match at or after byte offset start (a search, like re.search).
  std::optional<RegexMatch> search(std::string_view subject, std::size_t start = 0) const;
  // The whole subject must match (like re.fullmatch).
  std::optional<RegexMatch> full_match(std::string_view subject) const;
  // Every non-overlapping match, left to right (like re.finditer).
  std::vector<RegexMatch> find_all(std::string_view subject) const;
  bool contains(std::string_view subject) const { return search(subject).has_value(); }
  // Replaces every match with the text the callback returns (taken literally).
  std::string replace(std::string_view subject,
                      const std::function<std::string(const RegexMatch&)>& with) const;
  std::string replace(std::string_view subject, std::string_view literal) const;
  // Index of a named group, or npos.
  std::size_t group_index(std::string_view name) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace halvik::text
