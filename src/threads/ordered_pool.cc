/*
 * Keeps one flag per thread, which a scope sets and its destructor clears to false, so scopes must
 * not nest.
 */
#include "threads/ordered_pool.h"

#include <unistd.h>

namespace tovrin {
namespace {

thread_local bool fewerLeftThanThreads = false;

}  // namespace

unsigned onlineCpuQty() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  // A failed sysconf gives -1, which counts as one.
  return n > 1 ? static_cast<unsigned>(n) : 1;
}

bool fewerItemsLeftThanThreads() { return fewerLeftThanThreads; }

ItemsLeftScope::ItemsLeftScope(unsigned threadQty, size_t left) {
  fewerLeftThanThreads = threadQty > 1 && left < threadQty;
}

ItemsLeftScope::~ItemsLeftScope() { fewerLeftThanThreads = false; }

}  // namespace tovrin
