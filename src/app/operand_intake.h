// The text that the addresses of a command line come from, for the same
// intake as the clipboard's text.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tovrin {

// The operands one a line, in their order; an operand "-" stands for the
// text `readStandardInput` gives (it is read once; a second "-" adds
// nothing).
std::string operandText(const std::vector<std::string>& operands,
                        const std::function<std::string()>& readStandardInput);

}  // namespace tovrin
