/*
 * Counts the online processors and keeps a per-thread flag, set while an ItemScope lives, for code
 * that asks whether the remaining items can occupy the threads.
 */
#include "platform/ordered_pool.h"

#include <unistd.h>

namespace tovrin {
namespace {

thread_local bool fewerLeftThanThreads = false;

}  // namespace

unsigned onlineCpuQty() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 1 ? static_cast<unsigned>(n) : 1;
}

bool fewerItemsLeftThanThreads() { return fewerLeftThanThreads; }

namespace ordered_pool_detail {

ItemScope::ItemScope(unsigned threadQty, size_t count, size_t i) {
  // With 4 threads and 10 items, i from 7 on sets it: 10 - 7 = 3.
  fewerLeftThanThreads = threadQty > 1 && count - i < threadQty;
}

ItemScope::~ItemScope() { fewerLeftThanThreads = false; }

}  // namespace ordered_pool_detail

}  // namespace tovrin
