#include "platform/error.h"

#include <cstring>

namespace tovrin {

std::string errnoText(int err) {
  const char* name = strerrorname_np(err);
  std::string text = name ? name : "errno " + std::to_string(err);
  return text + " (" + std::strerror(err) + ")";
}

}  // namespace tovrin
