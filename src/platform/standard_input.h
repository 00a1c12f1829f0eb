// Standard input read whole, for addresses piped into the tool.
#pragma once

#include <string>

namespace tovrin {

// Everything standard input holds, up to end of file, with bytes that are
// not UTF-8 replaced by U+FFFD. A read error ends the text where it occurs.
std::string readStandardInput();

}  // namespace tovrin
