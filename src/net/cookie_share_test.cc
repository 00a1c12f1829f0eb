/*
 * Gives CookieShare::load paths and files that should fail, and checks that the Error has the
 * right kind and names the reason without repeating a cookie's value. Each case loads into a store
 * of its own, so cookies of one row cannot help the next. A file with one good line among garbage
 * shows that a malformed line alone does not fail the load.
 */
#include "net/cookie_share.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <string>

#include "platform/test_support.h"

namespace tovrin {
namespace {

using Case = ErrorCase;

TEST(CookieShareTest, FilesThatGiveNoCookiesAreRefusedWithTheReason) {
  testing::TempDir dir;
  struct Row {
    const char* name;
    std::optional<std::string> text;  // nothing: no such file
    std::optional<Case> error;
    const char* description;
  };
  for (const Row& row : {
           Row{"missing", std::nullopt, Case::cookiesUnreadable, "読めない ENOENT"},
           Row{"empty", "", Case::noUsableLine, "使えるクッキーの行がない"},
           Row{"garbage", "# Netscape HTTP Cookie File\nnot\ta cookie\n", Case::noUsableLine, ""},
           Row{"expired", "example.com\tFALSE\t/\tFALSE\t1\told\ts3cr3t\n", Case::noUsableLine, ""},
           Row{"one good line", "garbage\n#HttpOnly_.example.com\tTRUE\t/\tTRUE\t0\tn\ts3cr3t\n",
               std::nullopt, ""},
       }) {
    SCOPED_TRACE(row.name);
    std::filesystem::path file = dir.path() / row.name;
    // The missing row writes no file, so the path stays absent and ENOENT is the expected reason.
    if (row.text) std::ofstream(file) << *row.text;
    CookieShare share;
    try {
      share.load(file);
      // Reached when load did not throw, so a row that expects an error fails here.
      EXPECT_FALSE(row.error);
    } catch (const Error& e) {
      EXPECT_EQ(e.kind, row.error);
      EXPECT_TRUE(e.description().starts_with(row.description)) << e.description();
      EXPECT_EQ(e.description().find("s3cr3t"), std::string::npos);
    }
  }
}

TEST(CookieShareTest, AFolderIsNoCookiesFile) {
  testing::TempDir dir;
  CookieShare share;
  try {
    share.load(dir.path());
    FAIL() << "a folder loaded";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind, Case::cookiesUnreadable);
    EXPECT_TRUE(e.description().find("EISDIR") != std::string::npos) << e.description();
  }
}

}  // namespace
}  // namespace tovrin
