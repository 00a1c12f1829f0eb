// The programs and files the unit tests run or read, checked once before
// any test runs: a missing one stops the run with its name and the script
// that installs it, instead of failing tests one by one in odd ways.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "imaging/test_images.h"

namespace tovrin {
namespace {

using namespace testing_images;

class TestTools : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string missing;
    for (const char* program : {kConvert, kIdentify, kCwebp, kDwebp, "/usr/bin/python3"})
      if (access(program, X_OK) != 0) missing += std::string(" ") + program;
    // Colour profiles: icc-profiles-free, and Ghostscript's CMYK profile.
    for (const char* file : {"/usr/share/color/icc/sRGB.icc",
                             "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc",
                             "/usr/share/color/icc/ghostscript/default_cmyk.icc"})
      if (access(file, R_OK) != 0) missing += std::string(" ") + file;
    if (!missing.empty())
      GTEST_FAIL() << "the tests' tools are missing:" << missing
                   << " (sh scripts/setup-test.sh installs them)";
  }
};

const ::testing::Environment* const kTestTools =
    ::testing::AddGlobalTestEnvironment(new TestTools);

}  // namespace
}  // namespace tovrin
