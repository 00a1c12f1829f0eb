// Pictures converted in worker processes: each a fresh image of this
// program, locked down (see platform/sandbox.h) before it reads a byte of
// a picture, living as long as its ConversionWorkers and reused picture
// after picture. A worker that crashes, hangs or says anything outside the
// protocol (imaging/worker_protocol.h) is killed, and costs one picture,
// never the run.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "imaging/conversion_errors.h"
#include "imaging/img_data_format_converter.h"
#include "imaging/worker_protocol.h"
#include "platform/worker_process.h"
#include "platform/worker_starter.h"
#include "text/bytes.h"

namespace tovrin {

// The argument that makes the program a conversion worker; it is never
// listed in the usage text.
inline constexpr std::string_view kConversionWorkerArgument = "--internal-conversion-worker";

// Answers one request in place of the converter, or returns false to leave
// it to the converter; `answer` answers it as the converter would (false
// when the channel is gone). The program never gives one; only the test
// program that plays a hostile worker does.
using WorkerStandIn = std::function<bool(int channel, ReceivedRequest& received,
                                         const std::function<bool()>& answer)>;

// A worker's whole life: enters the sandbox, then answers requests on
// kWorkerChannelFd until the channel closes. Returns the exit status; 2
// when the descriptor is not a socket (the program was started by hand),
// 3 when the sandbox cannot be entered.
int conversionWorkerMain(const WorkerStandIn& standIn = {});
// The same without the sandbox, for a worker that is a copy of a test
// process (FakeDesktop).
int conversionWorkerMainUnconfined();

// The worker's address-space limit: the largest picture the decoders accept,
// decoded and encoded, with room for the code, threads and the input.
inline constexpr std::uint64_t kConversionWorkerAddressSpace = std::uint64_t{6} << 30;

// How long a worker may take for one picture of `pixels` pixels, as the
// source's header gives them; 0 for a source whose header cannot be read.
std::chrono::milliseconds conversionTimeLimit(std::int64_t pixels);

class ConversionWorkers {
 public:
  // `starter` starts each worker. `settings`: the qualities and
  // normalisation every conversion uses. `stopRequested`, when given, is
  // asked while a worker converts: true kills it at once.
  ConversionWorkers(WorkerStarter& starter, const ImgDataFormatConverter& settings,
                    std::function<bool()> stopRequested = {});
  ~ConversionWorkers();  // kills and waits for every worker

  // Converts as ImgDataFormatConverter::convertWithStripMetadata would, on
  // an idle worker, or on one started for it when none is idle: as many
  // workers live as conversions have run at once. A worker that fails is
  // ended, never lent again. Throws Error: conversionReported, as the
  // converter's own error described it, or the worker's case
  // (imaging/conversion_errors.h). Thread-safe.
  // `spareCores` as for the converter: the worker's WebP encoder may use
  // threads of its own; the request carries it to the worker.
  Bytes convert(Bytes&& data, ImgDataFormatConverter::ImgFormat source,
                ImgDataFormatConverter::ImgFormat target, bool spareCores);

  // The bytes of converted pictures being received from workers: the
  // lengths their replies announced, within their bounds, until each reply
  // is in. They count against a series' memory budget.
  std::int64_t receivingBytes() const { return receiving_; }

  // The pids of the idle workers (tests).
  std::vector<pid_t> pids() const;

 private:
  // Takes an idle worker that has neither said anything nor used the CPU
  // since its last reply, or starts one, and lets it use `share` more
  // seconds of CPU.
  std::unique_ptr<WorkerProcess> lend(std::chrono::seconds share);
  // Starts a worker on starter_, the one thread every worker is forked
  // from: a worker's parent-death signal follows the thread that forked it,
  // and this one lives as long as the workers, whichever threads use them.
  std::unique_ptr<WorkerProcess> start();
  void starterLoop();
  // Takes back a worker that answered its request in full.
  void takeBack(std::unique_ptr<WorkerProcess> worker);
  // A worker waiting for its next request, and the CPU time it had used
  // when it was taken back.
  struct Idle {
    std::unique_ptr<WorkerProcess> worker;
    std::chrono::nanoseconds cpuTime;
  };
  // Whether `idle` kept still since its reply (no byte sent, no thread
  // running on, no CPU used beyond freeing its last picture) and has CPU
  // time left under its life's limit; if so, raises its CPU-time limit by
  // `share`.
  static bool mayLendAgain(const Idle& idle, std::chrono::seconds share);

  WorkerStarter& workerStarter_;
  ConversionRequest settings_;  // every request but for its own fields
  std::atomic<std::uint64_t> lastSequence_ = 0;
  std::atomic<std::int64_t> receiving_ = 0;
  const std::function<bool()> stopRequested_;
  std::optional<std::chrono::milliseconds> fixedTimeLimit_;
  mutable std::mutex mutex_;
  std::vector<Idle> idle_;
  std::mutex startMutex_;
  std::condition_variable startAsked_;
  std::deque<std::promise<std::unique_ptr<WorkerProcess>>> startRequests_;
  bool ending_ = false;
  std::thread starter_;  // last: started once the members it uses exist
};

}  // namespace tovrin
