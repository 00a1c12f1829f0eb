// What starts conversion workers: the one thing the imaging part asks of
// the desktop. Desktop is one; a test may give its own.
#pragma once

#include <memory>

#include "platform/worker_process.h"

namespace tovrin {

class WorkerStarter {
 public:
  // Starts one conversion worker, its channel the process's only link to
  // this one; the worker locks itself down before it reads a byte. Throws
  // Error (socketPairFailure, forkFailure). Called from one thread only (the
  // workers' starter).
  virtual std::unique_ptr<WorkerProcess> conversionWorkerStart() = 0;

 protected:
  ~WorkerStarter() = default;
};

}  // namespace tovrin
