/*
 * Pins the exact text that errors show in logs and notifications. Expected strings are written out
 * in full rather than built from errorCaseName, so a changed name fails here instead of changing
 * both sides alike.
 */
#include "platform/error.h"

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(ErrnoText, NamesTheErrorAndItsMessage) {
  EXPECT_EQ(errnoText(ENOENT), "ENOENT (No such file or directory)");
}

// A description is the case's name, then the detail after a space; one laid
// out by the error itself is taken as it stands. The names are those the log
// has always shown.
TEST(ErrorDescription, LeadsWithTheCaseName) {
  // Shown names need not match the enumerators: archiveWriteFailed reads "writeFailed", and
  // datePatternInvalid brings its own colon, with the detail following after one space. The last
  // row passes Described, so its text appears without any case name.
  const struct {
    Error error;
    ErrorCase kind;
    std::string description;
  } cases[] = {
      {Error(ErrorCase::seccompFailure, errnoText(EPERM)), ErrorCase::seccompFailure,
       "SandboxError.seccompFailure EPERM (Operation not permitted)"},
      {Error(ErrorCase::forkFailure, errnoText(EAGAIN)), ErrorCase::forkFailure,
       "WorkerProcessError.forkFailure EAGAIN (Resource temporarily unavailable)"},
      {Error(ErrorCase::notDecodable), ErrorCase::notDecodable,
       "ImgDataFormatConverter.MyError.CGImageSourceCreateWithDataFailure"},
      {Error(ErrorCase::noUsableLine), ErrorCase::noUsableLine, "使えるクッキーの行がない"},
      {Error(ErrorCase::cookiesUnreadable, errnoText(ENOENT)), ErrorCase::cookiesUnreadable,
       "読めない ENOENT (No such file or directory)"},
      {Error(ErrorCase::archiveWriteFailed, "fsync EIO"), ErrorCase::archiveWriteFailed,
       "writeFailed fsync EIO"},
      {Error(ErrorCase::datePatternInvalid, "yyyy-MM-dd'"), ErrorCase::datePatternInvalid,
       "bad date pattern: yyyy-MM-dd'"},
      {Error(ErrorCase::jsonEncodeFailed, "a number is not finite"), ErrorCase::jsonEncodeFailed,
       "JSON encoding failed: a number is not finite"},
      {Error(ErrorCase::trashFailed, Error::Described{"Unable to find or create trash"}),
       ErrorCase::trashFailed, "Unable to find or create trash"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind, c.kind);
    EXPECT_EQ(c.error.description(), c.description);
  }
  // The number matches the case's place in its enum group, counted from zero: timedOut is 0, so
  // redirectMalformed, the thirteenth transport case, is 12. EXPECT_STREQ compares characters;
  // EXPECT_EQ on two char pointers would compare addresses.
  EXPECT_STREQ(errorCaseName(ErrorCase::unacceptableStatusCode), "answer case 0");
  EXPECT_STREQ(errorCaseName(ErrorCase::redirectMalformed), "transport case 12");
  EXPECT_STREQ(errorCaseName(ErrorCase::noFreeName), "noFreeName");
}

}  // namespace
}  // namespace tovrin
