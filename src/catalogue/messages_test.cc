#include "catalogue/messages.h"

#include <gtest/gtest.h>

#include <vector>

namespace tovrin {
namespace {

// fillIn with the details of a table row, which holds at most three.
std::string filledWith(const std::string& pattern, const std::vector<std::string>& d) {
  switch (d.size()) {
    case 0:
      return fillIn(pattern, {});
    case 1:
      return fillIn(pattern, {d[0]});
    case 2:
      return fillIn(pattern, {d[0], d[1]});
    default:
      return fillIn(pattern, {d[0], d[1], d[2]});
  }
}

TEST(FillIn, PutsEachDetailInItsPlace) {
  struct Case {
    std::string pattern;
    std::vector<std::string> details;
    std::string filled;
  };
  const std::vector<Case> cases = {
      {"retry {} of {}: {}", {"1", "2", "http://h/a.jpg"}, "retry 1 of 2: http://h/a.jpg"},
      {"{}{}", {"a", "b"}, "ab"},
      {"a{}b", {""}, "ab"},
      {"no detail", {}, "no detail"},
      // A detail is never filled in itself.
      {"{}: {}", {"{}", "x"}, "{}: x"},
      // Missing details leave their places as they stand; extra ones go.
      {"retry {} of {}", {"1"}, "retry 1 of {}"},
      {"{}", {}, "{}"},
      {"OK", {"unused"}, "OK"},
      // Other braces are plain text.
      {R"(as {})", {R"({"Cookie": "…"})"}, R"(as {"Cookie": "…"})"},
      {"{x} {", {"y"}, "{x} {"},
      {"{{}}", {"1"}, "{1}"},
      {"作業中：{}", {"42"}, "作業中：42"},
  };
  for (const Case& c : cases) EXPECT_EQ(filledWith(c.pattern, c.details), c.filled) << c.pattern;
}

}  // namespace
}  // namespace tovrin
