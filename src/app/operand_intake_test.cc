/*
 * Runs operand lists through operandText with a lambda that counts its calls, comparing both the
 * text and the number of reads.
 */
#include "app/operand_intake.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(OperandText, OneOperandALineAndStandardInputReadOnce) {
  int reads = 0;
  auto standardInput = [&] {
    ++reads;
    // Has no final newline, so the one expected after it comes from operandText; the inner \r\n
    // must pass through unchanged.
    return std::string("https://h/s/img002.jpg\r\nhttps://h/s/img003.jpg");
  };
  struct Case {
    std::vector<std::string> operands;
    std::string text;
    int reads;
  };
  const Case cases[] = {
      {{"https://h/a/img001.jpg", "https://h/b/img009.png"},
       "https://h/a/img001.jpg\nhttps://h/b/img009.png\n", 0},
      {{"-"}, "https://h/s/img002.jpg\r\nhttps://h/s/img003.jpg\n", 1},
      {{"https://h/a/img001.jpg", "-", "-"},
       "https://h/a/img001.jpg\nhttps://h/s/img002.jpg\r\nhttps://h/s/img003.jpg\n", 1},
  };
  for (const Case& c : cases) {
    // The lambda's counter is shared by the cases.
    reads = 0;
    EXPECT_EQ(operandText(c.operands, standardInput), c.text);
    EXPECT_EQ(reads, c.reads);
  }
}

}  // namespace
}  // namespace tovrin
