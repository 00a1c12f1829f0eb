#include "platform/error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(ErrnoText, NamesTheErrorAndItsMessage) {
  EXPECT_EQ(errnoText(ENOENT), "ENOENT (No such file or directory)");
}

}  // namespace
}  // namespace tovrin
