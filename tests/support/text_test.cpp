#include "halvik/support/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "halvik/support/regex.h"

namespace halvik::text {
namespace {

TEST(Text, LengthsCountCodePointsAndUtf16Units) {
  EXPECT_EQ(length("Ёлка"), 4u);
  EXPECT_EQ(utf16_length("a😀"), 3u);
  EXPECT_EQ(cut_utf16("ab😀c", 3), "ab");  // never half a surrogate pair
  EXPECT_EQ(cut_utf16("ab😀c", 4), "ab😀");
  EXPECT_EQ(cut_code_points("Привет", 3), "При");
}

TEST(Text, CaseMappingCoversCyrillic) {
  EXPECT_EQ(lower("ЁЛКА Straße"), "ёлка straße");
  EXPECT_EQ(casefold("Straße"), "strasse");
  EXPECT_EQ(upper("ёж"), "ЁЖ");
  EXPECT_EQ(title_case("анна-мария ИВАНОВА"), "Анна-Мария Иванова");
  EXPECT_EQ(title_case("пётр"), "Пётр");
}

TEST(Text, WhiteSpaceIsUnicodeWhiteSpace) {
  EXPECT_EQ(trim("\u00a0 текст\u202f\n"), "текст");
  EXPECT_EQ(collapse_whitespace("  a \u00a0\t b  "), "a b");
  EXPECT_TRUE(is_space(0x2028));
  EXPECT_FALSE(is_space(0x200B));  // zero-width space is not white space
}

// ASCII runs are passed over without decoding; what follows them is still checked whole.
TEST(Text, Utf8ValidityAfterAsciiRuns) {
  const std::pair<std::string_view, bool> cases[] = {
      {"", true},
      {"order-17", true},
      {"id \xD0\x9F\xD1\x91\xD1\x82\xD1\x80", true},  // Пётр
      {"ok \xF0\x9F\x98\x80", true},                  // an emoji, four bytes
      {"ab\xC3", false},                              // cut short at the end
      {"ab\xC3\x28", false},                          // not a continuation
      {"a\x80", false},                               // a lone continuation byte
      {"x\xC0\xAF", false},                           // overlong "/"
      {"x\xED\xA0\x80", false},                       // a surrogate
      {"x\xF4\x90\x80\x80", false},                   // beyond U+10FFFF
      {"x\xFF", false},
  };
  for (const auto& [text, valid] : cases)
    EXPECT_EQ(text::is_valid_utf8(text), valid) << ::testing::PrintToString(std::string(text));
}

TEST(Text, SplitLinesOfAStoredText) {
  const struct {
    std::string_view text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"\xEF\xBB\xBF"
       "a\nb",
       {"a", "b"}},
      // A writer stopped between the two halves of a line end.
      {"a\r\nb\r", {"a", "b"}},
      {"\n", {""}},
      {"a\rb\n", {"a\rb"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_lines(c.text), c.lines) << c.text;
}

TEST(Regex, ProfilePatternSyntaxWithUnicodeSemantics) {
  Regex number(R"((?P<number>\d{1,3}(?:[\s\u00a0\u202f]\d{3})+|\d+))", Regex::NO_FLAGS);
  auto m = number.search("цена 1\u00a0500 ₽");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->str(number.group_index("number")), "1\u00a0500");

  Regex word(R"(\bдо\s*$)", Regex::IGNORE_CASE);
  EXPECT_TRUE(word.contains("цена ДО "));
  EXPECT_FALSE(word.contains("вдо "));
  EXPECT_TRUE(word.contains("до\n"));  // $ also matches before a final line feed

  Regex lookbehind(R"((?<!\d)(\d{1,2})\s*класс\b)", Regex::IGNORE_CASE);
  EXPECT_FALSE(lookbehind.contains("105 класс"));
  EXPECT_FALSE(lookbehind.contains("5 классный"));
  EXPECT_TRUE(lookbehind.contains("5 КЛАСС"));
  EXPECT_THROW(Regex("(unclosed"), std::invalid_argument);
}

TEST(Regex, ReplaceInsertsTextLiterally) {
  Regex name(R"(\{\s*имя\s*\})", Regex::IGNORE_CASE);
  EXPECT_EQ(name.replace("Привет, {ИМЯ}! {имя}", "a\\1$0"), "Привет, a\\1$0! a\\1$0");
  Regex empty("x*");
  EXPECT_EQ(empty.replace("ая", "-"), "-а-я-");
}

}  // namespace
}  // namespace halvik::text
