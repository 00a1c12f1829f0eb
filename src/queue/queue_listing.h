// What the queue file holds, read for a person or a script without taking
// any part in the hand-over: the addresses waiting, and the working run
// with its address in progress while that run lives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "address/url.h"

namespace tovrin {

struct QueueListing {
  struct Worker {
    std::optional<std::int64_t> pid;  // absent in records written by hand
    std::optional<Url> inProgress;
  };
  std::optional<Worker> worker;  // only while a run is at work
  std::vector<Url> waiting;
};

// Reads the queue file under its shared lock and leaves it as it is; no
// file lists nothing. Throws LockedFileError, or QueueDecodeError
// for a record that is not one.
QueueListing queueListing(const std::filesystem::path& queueFile);

// How many addresses wait in the queue file, read as queueListing reads it.
std::size_t queueWaitingQty(const std::filesystem::path& queueFile);

}  // namespace tovrin
