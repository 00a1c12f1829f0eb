/*
 * Joins the operands into one text with a newline after each, the last included.
 */
#include "app/operand_intake.h"

namespace tovrin {

std::string operandText(const std::vector<std::string>& operands,
                        const std::function<std::string()>& readStandardInput) {
  std::string text;
  bool standardInputRead = false;
  for (const std::string& operand : operands) {
    if (operand == "-") {
      // Skips the newline below too, so a repeated "-" leaves no empty line.
      if (standardInputRead) continue;
      standardInputRead = true;
      text += readStandardInput();
    } else {
      text += operand;
    }
    text += '\n';
  }
  return text;
}

}  // namespace tovrin
