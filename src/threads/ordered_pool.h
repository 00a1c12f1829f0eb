// How many cores a series' conversion may use: the CPUs online, and whether
// the picture a thread converts now leaves some of them idle.
#pragma once

#include <cstddef>

namespace tovrin {

// The CPUs online now; at least 1.
unsigned onlineCpuQty();

// True while an ItemsLeftScope on the calling thread says that fewer items
// are left to start, the one it runs included, than the pool has threads:
// a core would idle otherwise, so the item may use threads of its own.
// False on any other thread, and whenever the pool has one thread.
bool fewerItemsLeftThanThreads();

// Sets what fewerItemsLeftThanThreads() answers on this thread for as long
// as it lives: `left` items to start, the one this thread runs included,
// for a pool of `threadQty` threads.
class ItemsLeftScope {
 public:
  ItemsLeftScope(unsigned threadQty, size_t left);
  ~ItemsLeftScope();
  ItemsLeftScope(const ItemsLeftScope&) = delete;
  ItemsLeftScope& operator=(const ItemsLeftScope&) = delete;
};

}  // namespace tovrin
