/*
 * Checks the text functions with tables of inputs and expected results, apart from the one test of
 * case mapping on invalid input. A failed row prints its input. The decoding and replacement
 * tables have to agree on where an ill-formed part ends, because each part gives one -1 and one
 * U+FFFD.
 */
#include "text/text.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(CaseMapping, UsesFullUnicodeMappings) {
  struct Case {
    std::string text;
    std::string lower;
    std::string upper;
  };
  // A mapping can change the length or depend on position: ß becomes SS, and in ΣΑΣ the first
  // sigma lowers to σ but the last to ς.
  const std::vector<Case> cases = {
      {"JPG", "jpg", "JPG"},
      {"WebP", "webp", "WEBP"},
      {"straße", "straße", "STRASSE"},
      {"ÀÉÎÕÜ", "àéîõü", "ÀÉÎÕÜ"},
      {"ΣΑΣ", "σας", "ΣΑΣ"},  // final sigma
      {"İ", "i\u0307", "İ"},  // root locale, not Turkish
      {"ﬁle", "ﬁle", "FILE"},
      {"画像.ＪＰＧ", "画像.ｊｐｇ", "画像.ＪＰＧ"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toLowerUnicode(c.text), c.lower) << c.text;
    EXPECT_EQ(toUpperUnicode(c.text), c.upper) << c.text;
  }
}

// One bad sequence makes the whole text invalid, so even the ASCII letters beside it keep their
// case.
TEST(CaseMapping, InvalidUtf8IsReturnedAsIs) {
  EXPECT_EQ(toLowerUnicode("AB\xFF"), "AB\xFF");
  EXPECT_EQ(toUpperUnicode("ab\xC0\x80"), "ab\xC0\x80");
}

TEST(Utf8Validation, RejectsMalformedSequences) {
  struct Case {
    std::string text;
    bool valid;
    std::string replaced;
  };
  // C0 cannot start a character, so C0 80 is two parts, while E3 81 is a correct beginning and
  // counts as one. The nul row passes its length, 10, because a string built from the literal
  // alone would stop at the nul. The literals are split before "b" since it would be read as
  // another hex digit of the escape.
  const std::vector<Case> cases = {
      {"plain", true, "plain"},
      {"画像😀", true, "画像😀"},
      {std::string("nul\0inside", 10), true, std::string("nul\0inside", 10)},
      {"a\xFF"
       "b",
       false,
       "a\uFFFD"
       "b"},
      {"\xC0\x80", false, "\uFFFD\uFFFD"},                      // overlong
      {"\xED\xA0\x80", false, "\uFFFD\uFFFD\uFFFD"},            // surrogate
      {"\xF4\x90\x80\x80", false, "\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {"end\xE3\x81", false, "end\uFFFD"},                      // cut short
      {"\x80x", false, "\uFFFDx"},                              // lone continuation
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isValidUtf8(c.text), c.valid) << c.text;
    EXPECT_EQ(replaceInvalidUtf8(c.text), c.replaced) << c.text;
  }
}

TEST(SplitAtLineBreaks, EveryBreakCharacterEndsAPiece) {
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  };
  // There is one piece more than there are breaks: "a\r\nb" has two breaks and three pieces.
  // U+2027 and U+000E lie just outside the break ranges.
  const std::vector<Case> cases = {
      {"", {""}},
      {"one", {"one"}},
      {"a\nb", {"a", "b"}},
      {"a\n", {"a", ""}},
      {"a\r\nb", {"a", "", "b"}},
      {"\n\n", {"", "", ""}},
      {"1\n2\v3\f4\r5\u00856\u20287\u20298", {"1", "2", "3", "4", "5", "6", "7", "8"}},
      {"tab\there space", {"tab\there space"}},
      {"no\u2027break\u000Ehere", {"no\u2027break\u000Ehere"}},
      {"bad\xFF\nnext", {"bad\xFF", "next"}},
  };
  for (const Case& c : cases) EXPECT_EQ(splitAtLineBreaks(c.text), c.pieces) << c.text;
}

TEST(TrimWhitespaceAndNewlines, RemovesSpacesAndBreaksAtBothEndsOnly) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"   ", ""},
      {"  https://h/a.jpg\u3000", "https://h/a.jpg"},
      {"\t\u00A0x\u2028\u2029\u0085\r\n\v\f", "x"},
      {"\u1680\u2000\u200A\u202F\u205Fx\u3000", "x"},
      {"a b\u3000c", "a b\u3000c"},
      {"\u200Bx\uFEFF", "\u200Bx\uFEFF"},  // format characters are not white space
      {" 画像 ", "画像"},
  };
  for (const Case& c : cases) EXPECT_EQ(trimWhitespaceAndNewlines(c.text), c.trimmed) << c.text;
}

TEST(CodePointAt, DecodesOneCharacterOrTheLongestInvalidPart) {
  struct Case {
    std::string text;
    std::vector<std::pair<std::int32_t, size_t>> decoded;  // code point, end
  };
  // The ends are byte positions: after "a" at 1, U+3042 takes three bytes to 4 and U+1F600 four to
  // 8. In the row cut short, the "x" must survive as a character of its own.
  const std::vector<Case> cases = {
      {"", {}},
      {"a\u3042\U0001F600", {{'a', 1}, {0x3042, 4}, {0x1F600, 8}}},
      {"\xE3\x81x", {{-1, 2}, {'x', 3}}},          // cut short
      {"\xC0\xAF", {{-1, 1}, {-1, 2}}},            // overlong "/"
      {"\xED\xA0\x80", {{-1, 1}, {-1, 2}, {-1, 3}}},  // a surrogate
      {"\xFF", {{-1, 1}}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::int32_t, size_t>> decoded;
    // The size check keeps codePointAt from being called on the empty text.
    for (size_t pos = 0; pos < c.text.size();) {
      const CodePointAt at = codePointAt(c.text, pos);
      decoded.emplace_back(at.c, at.end);
      pos = at.end;
    }
    EXPECT_EQ(decoded, c.decoded) << ::testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace tovrin
