// How many CPUs the system has online, for sizing the conversion's threads.
#pragma once

namespace tovrin {

// The CPUs online now; at least 1.
unsigned onlineCpuQty();

}  // namespace tovrin
