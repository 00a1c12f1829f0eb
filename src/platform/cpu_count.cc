/*
 * Asks sysconf, whose -1 on failure becomes 1 here.
 */
#include "platform/cpu_count.h"

#include <unistd.h>

namespace tovrin {

unsigned onlineCpuQty() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 1 ? static_cast<unsigned>(n) : 1;
}

}  // namespace tovrin
