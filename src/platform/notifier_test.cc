/*
 * Runs notificationBody over one table twice, with its second argument false and true, to show
 * that &, < and > are escaped only in the second case while broken UTF-8 is replaced in both.
 */
#include "platform/notifier.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(NotificationBody, EscapesMarkupOnlyForServersThatInterpretIt) {
  struct Case {
    std::string message;
    std::string plain;
    std::string markup;
  };
  // Existing entities are escaped again, so the message's own characters are shown: "&amp;"
  // becomes "&amp;amp;". Quotes stay as they are.
  const std::vector<Case> cases = {
      {"ダウンロードを開始します。", "ダウンロードを開始します。", "ダウンロードを開始します。"},
      {"a & b < c > d", "a & b < c > d", "a &amp; b &lt; c &gt; d"},
      {"&amp;", "&amp;", "&amp;amp;"},
      {"<b>bold</b>", "<b>bold</b>", "&lt;b&gt;bold&lt;/b&gt;"},
      {"quote \" ' and \\ and\nnext line", "quote \" ' and \\ and\nnext line",
       "quote \" ' and \\ and\nnext line"},
      {"bad \xFF byte", "bad \uFFFD byte", "bad \uFFFD byte"},
      {"cut \xE3\x81", "cut \uFFFD", "cut \uFFFD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(notificationBody(c.message, false), c.plain) << c.message;
    EXPECT_EQ(notificationBody(c.message, true), c.markup) << c.message;
  }
}

}  // namespace
}  // namespace tovrin
