// Pictures converted in worker processes: each a fresh image of this
// program, locked down (see platform/sandbox.h) before it reads a byte of
// a picture, living for a whole conversion pass and reused picture after
// picture. A worker that crashes or hangs costs one picture, never the run.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "imaging/img_data_format_converter.h"
#include "platform/bytes.h"
#include "platform/error.h"
#include "platform/worker_process.h"

namespace tovrin {

// The argument that makes the program a conversion worker; it is never
// listed in the usage text.
inline constexpr std::string_view kConversionWorkerArgument = "--internal-conversion-worker";

// A worker's whole life: enters the sandbox, then answers requests on
// kWorkerChannelFd until the channel closes. Returns the exit status; 2
// when the descriptor is not a socket (the program was started by hand).
int conversionWorkerMain();

// The worker's address-space limit: the largest picture the decoders accept,
// decoded and encoded, with room for the code, threads and the input.
inline constexpr std::uint64_t kConversionWorkerAddressSpace = std::uint64_t{6} << 30;

// How long a worker may take for one picture of `pixels` pixels. Before
// the worker has decoded the picture its size is unknown, and the limit is
// that of the largest picture the decoders accept.
std::chrono::milliseconds conversionTimeLimit(std::int64_t pixels);

// The description a conversion failure carried out of the worker, as the
// converter's own error would have given it.
class ReportedConversionError : public Error {
 public:
  explicit ReportedConversionError(const std::string& description) : Error(description) {}
};

// A worker that could not finish its picture.
class ConversionWorkerError : public Error {
 public:
  enum class Case {
    ended,      // it died: a signal (its filter's SIGSYS too) or an exit
    timeLimit,  // killed after its time limit
    stopped,    // killed because the run is stopping
    startFailure,
    brokenReply,  // it answered outside the protocol
  };
  ConversionWorkerError(Case kind, const std::string& detail);
  Case kind;
};

class ConversionWorkers {
 public:
  // `command`: the program and its arguments that start one worker.
  // `settings`: the qualities and normalisation every conversion uses.
  // `stopRequested`, when given, is asked while a worker converts: true
  // kills it at once.
  ConversionWorkers(std::vector<std::string> command, const ImgDataFormatConverter& settings,
                    std::function<bool()> stopRequested = {});
  ~ConversionWorkers();  // kills and waits for every worker

  // Converts as ImgDataFormatConverter::convertWithStripMetadata would, on
  // the calling thread's own worker (started on first use, and again after
  // one died). Throws ReportedConversionError or ConversionWorkerError.
  // Thread-safe. `spareCores` as for the converter: the worker's WebP
  // encoder may use threads of its own.
  Bytes convert(Bytes&& data, ImgDataFormatConverter::ImgFormat source,
                ImgDataFormatConverter::ImgFormat target,
                bool spareCores = fewerItemsLeftThanThreads());

  // The pids of the workers alive now (tests).
  std::vector<pid_t> pids() const;

 private:
  WorkerProcess& workerOfThisThread();
  void dropWorkerOfThisThread();

  const std::vector<std::string> command_;
  Bytes settings_;  // the request head but for the two formats
  const std::function<bool()> stopRequested_;
  std::optional<std::chrono::milliseconds> fixedTimeLimit_;
  mutable std::mutex mutex_;
  std::map<std::thread::id, std::unique_ptr<WorkerProcess>> workers_;
};

}  // namespace tovrin
