#include "catalogue/messages.h"

namespace tovrin {

std::string fillIn(std::string_view pattern, std::initializer_list<std::string_view> details) {
  constexpr std::string_view kSlot = "{}";
  std::string text;
  const std::string_view* detail = details.begin();
  for (;;) {
    const std::size_t slot = pattern.find(kSlot);
    if (slot == std::string_view::npos || detail == details.end()) break;
    text += pattern.substr(0, slot);
    text += *detail++;
    pattern.remove_prefix(slot + kSlot.size());
  }
  return text += pattern;
}

}  // namespace tovrin
