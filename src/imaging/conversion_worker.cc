#include "imaging/conversion_worker.h"

#include <malloc.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "catalogue/messages.h"
#include "imaging/codecs.h"
#include "platform/sandbox.h"
#include "platform/timeline.h"
#include "platform/verbose_trace.h"

namespace tovrin {
namespace {

using Clock = std::chrono::steady_clock;
using ImgFormat = ImgDataFormatConverter::ImgFormat;

// A 100-megapixel picture of noise, the slowest kind to encode, took 72 s
// of CPU and 7.7 minutes to WebP on two cores four times oversubscribed;
// the limit for it is over twice that, and a hung worker still ends within
// 70 s on a small picture.
constexpr std::chrono::milliseconds kTimeLimitFloor{60'000};
constexpr std::chrono::milliseconds kTimeLimitPerMegapixel{10'000};

// For tests only: a fixed limit in milliseconds instead of the formula.
constexpr const char* kTimeLimitVariable = "TOVRIN_CONVERSION_TIME_LIMIT_MS";

// "230 s", "1.5 s".
std::string secondsText(std::chrono::milliseconds ms) {
  std::string text = std::to_string(ms.count() / 1000);
  if (ms.count() % 1000 != 0) {
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03lld", static_cast<long long>(ms.count() % 1000));
    text += fraction;
    while (text.back() == '0') text.pop_back();
  }
  return text + " s";
}

// At most one libwebp thread per core, and no more than its encoder uses at
// once (the analysis beside the alpha plane's encoding).
unsigned webpThreadCount() { return std::clamp(std::thread::hardware_concurrency(), 1u, 3u); }

// Once a run, with --verbose: what the workers get from this kernel.
void traceProtections() {
  static std::once_flag once;
  std::call_once(once, [] {
    const SandboxState state = sandboxAvailable();
    const std::string abi = std::to_string(state.landlockAbi);
    const std::string landlock =
        state.landlock ? fillIn(trace::kLandlockAbi, {abi}) : std::string(trace::kMissing);
    const char* seccomp = state.seccomp ? trace::kSeccompFilter : trace::kSeccompMissing;
    verboseTrace(fillIn(trace::kWorkerProtections, {landlock, seccomp}));
  });
}

// The worker's answer to one request; false when the channel is gone.
bool answer(int fd, std::unique_ptr<const ImgDataFormatConverter>& converter,
            ReceivedRequest& received) {
  const ConversionRequest& request = received.request;
  if (converter == nullptr || converter->normalize_isOn != request.normalize ||
      converter->jpegEncodeQuality != request.jpegQuality ||
      converter->webpEncoderQuality != request.webpQuality)
    converter = std::make_unique<const ImgDataFormatConverter>(
        request.jpegQuality, request.webpQuality, request.normalize, 1);
  bool channelOpen = true;
  Bytes converted;
  std::string failure;
  try {
    converted = converter->convertWithStripMetadata(
        std::move(received.picture), request.source, request.target,
        [&](int width, int height) {
          const PictureSize size{static_cast<std::uint32_t>(width),
                                 static_cast<std::uint32_t>(height)};
          channelOpen = sendPictureSize(fd, request.sequence, size) == ChannelStatus::done;
        },
        request.spareCores);
  } catch (const std::exception& e) {
    failure = e.what();
    if (failure.empty()) failure = "?";
  }
  if (!channelOpen) return false;
  if (!failure.empty()) return sendFailure(fd, request.sequence, failure) == ChannelStatus::done;
  return sendConverted(fd, request.sequence, converted) == ChannelStatus::done;
}

// The CPU time an idle worker may use between its reply and its next
// request: freeing the last picture's memory.
constexpr std::chrono::nanoseconds kIdleCpuSlack = std::chrono::milliseconds(250);

// A worker's CPU-time limit over its whole life, its hard limit: past it
// the kernel kills it, even one that blocks SIGXCPU. Each picture raises
// the soft limit by its share, its time limit; a worker without room left
// under this for the next picture is replaced. Above the largest picture's
// share; honest workers use a small part of their shares.
constexpr std::chrono::seconds kWorkerCpuLifetime{2400};

// How long an idle worker may take to be back waiting for a request: a
// worker lent again at once may still be freeing its last picture, or
// wait for a core on a busy machine. Running on past that, it may use no
// more than kSettlingCpu of CPU meanwhile.
constexpr std::chrono::milliseconds kSettling{50};
constexpr std::chrono::nanoseconds kSettlingCpu = std::chrono::milliseconds(10);

// True when every thread of an idle worker sleeps, or does within
// kSettling, or uses next to no CPU meanwhile: a thread that runs on while
// the worker waits for a request was not started for the run's pictures.
bool settles(const WorkerProcess& worker) {
  const std::optional<std::chrono::nanoseconds> before = worker.cpuTime();
  const auto deadline = std::chrono::steady_clock::now() + kSettling;
  while (!worker.asleep()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      const std::optional<std::chrono::nanoseconds> after = worker.cpuTime();
      return before && after && *after - *before < kSettlingCpu;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// True when an idle worker has sent bytes nobody asked for. (One that has
// ended is lent all the same: its picture tells how it ended.)
bool spokeOutOfTurn(const WorkerProcess& worker) {
  std::uint8_t byte;
  return recv(worker.channel(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

}  // namespace

// glibc's largest mmap threshold on 64-bit systems, and as much freed
// memory as a worker keeps.
constexpr int kHeapBlockMax = 32 << 20;
constexpr int kUntrimmedMax = 512 << 20;

namespace {

// Sets the worker's heap up for picture after picture.
void workerHeapSetUp() {
  // Each malloc arena reserves 64 MiB of address space; a few do for the
  // threads libwebp may start.
  mallopt(M_ARENA_MAX, 2);
  // The decoders' and the encoder's blocks stay with the worker between
  // pictures, instead of going back to the system and being faulted in
  // afresh by the next picture: blocks up to the largest the heap may hold
  // come from it, and freed memory is not trimmed.
  mallopt(M_MMAP_THRESHOLD, kHeapBlockMax);
  mallopt(M_TRIM_THRESHOLD, kUntrimmedMax);
  keepGifEncoderOnCallingThread();
}

// Answers requests on kWorkerChannelFd until the channel closes.
int serveRequests(const WorkerStandIn& standIn) {
  std::unique_ptr<const ImgDataFormatConverter> converter;
  while (std::optional<ReceivedRequest> received = receiveRequest(kWorkerChannelFd)) {
    const std::function<bool()> answerIt = [&] {
      return answer(kWorkerChannelFd, converter, *received);
    };
    if (standIn && standIn(kWorkerChannelFd, *received, answerIt)) continue;
    if (!answerIt()) break;
  }
  return 0;
}

bool channelIsSocket() {
  struct stat channel;
  return fstat(kWorkerChannelFd, &channel) == 0 && S_ISSOCK(channel.st_mode);
}

}  // namespace

int conversionWorkerMain(const WorkerStandIn& standIn) {
  if (!channelIsSocket()) return 2;
  workerHeapSetUp();
  try {
    // libwebp's threads are started now, and no thread after.
    enterSandbox(kWorkerChannelFd, kConversionWorkerAddressSpace,
                 [] { startWebpThreads(webpThreadCount()); });
  } catch (const Error&) {
    return 3;
  }
  return serveRequests(standIn);
}

int conversionWorkerMainUnconfined() {
  if (!channelIsSocket()) return 2;
  workerHeapSetUp();
  return serveRequests({});
}

std::chrono::milliseconds conversionTimeLimit(std::int64_t pixels) {
  const std::int64_t megapixels = (pixels + 999'999) / 1'000'000;
  return kTimeLimitFloor + kTimeLimitPerMegapixel * megapixels;
}

ConversionWorkers::ConversionWorkers(WorkerStarter& starter,
                                     const ImgDataFormatConverter& settings,
                                     std::function<bool()> stopRequested)
    : workerStarter_(starter), stopRequested_(std::move(stopRequested)) {
  settings_.normalize = settings.normalize_isOn;
  settings_.jpegQuality = settings.jpegEncodeQuality;
  settings_.webpQuality = settings.webpEncoderQuality;
  if (const char* fixed = std::getenv(kTimeLimitVariable)) {
    char* end = nullptr;
    const long long ms = std::strtoll(fixed, &end, 10);
    if (end != fixed && *end == '\0' && ms > 0) fixedTimeLimit_ = std::chrono::milliseconds(ms);
  }
  if (verboseTraceOn()) traceProtections();
  starter_ = std::thread([this] { starterLoop(); });
}

ConversionWorkers::~ConversionWorkers() {
  {
    std::lock_guard lock(startMutex_);
    ending_ = true;
  }
  startAsked_.notify_all();
  starter_.join();
}

void ConversionWorkers::starterLoop() {
  std::unique_lock lock(startMutex_);
  for (;;) {
    startAsked_.wait(lock, [&] { return ending_ || !startRequests_.empty(); });
    if (ending_) return;
    std::promise<std::unique_ptr<WorkerProcess>> request = std::move(startRequests_.front());
    startRequests_.pop_front();
    lock.unlock();
    try {
      request.set_value(workerStarter_.conversionWorkerStart());
    } catch (...) {
      request.set_exception(std::current_exception());
    }
    lock.lock();
  }
}

std::unique_ptr<WorkerProcess> ConversionWorkers::start() {
  std::future<std::unique_ptr<WorkerProcess>> started;
  {
    std::lock_guard lock(startMutex_);
    started = startRequests_.emplace_back().get_future();
  }
  startAsked_.notify_one();
  return started.get();
}

std::unique_ptr<WorkerProcess> ConversionWorkers::lend(std::chrono::seconds share) {
  std::unique_ptr<WorkerProcess> worker;
  for (;;) {
    Idle idle;
    {
      std::lock_guard lock(mutex_);
      if (idle_.empty()) break;
      idle = std::move(idle_.back());
      idle_.pop_back();
    }
    if (mayLendAgain(idle, share)) return std::move(idle.worker);
    // Killed and reaped with `idle`.
  }
  try {
    worker = start();
  } catch (const Error& e) {
    throw workerError(ErrorCase::workerStartFailure, e.description());
  }
  worker->limitCpu(share.count(), kWorkerCpuLifetime.count());
  return worker;
}

bool ConversionWorkers::mayLendAgain(const Idle& idle, std::chrono::seconds share) {
  const bool still = settles(*idle.worker);
  const std::optional<std::chrono::nanoseconds> used = idle.worker->cpuTime();
  if (!still || spokeOutOfTurn(*idle.worker) || !used || *used - idle.cpuTime > kIdleCpuSlack)
    return false;
  const auto soft = std::chrono::ceil<std::chrono::seconds>(*used) + share;
  if (soft > kWorkerCpuLifetime) return false;
  idle.worker->limitCpu(soft.count(), kWorkerCpuLifetime.count());
  return true;
}

void ConversionWorkers::takeBack(std::unique_ptr<WorkerProcess> worker) {
  const std::optional<std::chrono::nanoseconds> used = worker->cpuTime();
  if (!used) return;  // ended: not lent again
  std::lock_guard lock(mutex_);
  idle_.push_back({std::move(worker), *used});
}

std::vector<pid_t> ConversionWorkers::pids() const {
  std::lock_guard lock(mutex_);
  std::vector<pid_t> pids;
  for (const Idle& idle : idle_) pids.push_back(idle.worker->pid());
  return pids;
}

Bytes ConversionWorkers::convert(Bytes&& data, ImgFormat source, ImgFormat target,
                                bool spareCores) {
  // The source's own header, not the worker, fixes the limits and the
  // size the picture must come back at.
  const ReplyExpectation expected = expectReply(data, source, target);
  const std::chrono::milliseconds limit =
      fixedTimeLimit_.value_or(conversionTimeLimit(expected.pixels()));
  // A worker whose request does not end in a reply is ended with `lent`.
  std::unique_ptr<WorkerProcess> lent;
  {
    const timeline::Scope waiting("waiting for a worker");
    lent = lend(std::chrono::ceil<std::chrono::seconds>(limit));
  }
  const timeline::Scope inWorker("in the worker");
  WorkerProcess& worker = *lent;
  const Clock::time_point start = Clock::now();
  bool stopped = false;
  const std::function<bool()> giveUp = [&] {
    stopped = stopRequested_ && stopRequested_();
    return stopped || Clock::now() - start >= limit;
  };
  // Ends the worker and throws what became of it; the next picture gets a
  // fresh one.
  const auto fail = [&](ConversionReply::Kind kind) {
    // Killed at once. A channel closed by a crash tells by the exit
    // status, set before the process closed its descriptors: one that was
    // still alive closed it on purpose, and ends by the run's SIGKILL.
    const std::optional<WorkerProcess::Ending> ending = worker.end();
    if (kind == ConversionReply::Kind::closed && ending && !ending->killed)
      throw workerError(ErrorCase::workerEnded, ending->how);
    if (kind == ConversionReply::Kind::givenUp && stopped)
      throw workerError(ErrorCase::workerStopped, "");
    if (kind == ConversionReply::Kind::givenUp)
      throw workerError(ErrorCase::workerTimeLimit,
                                  secondsText(limit) + reason::kWorkerKilledAfterLimit);
    throw workerError(ErrorCase::workerBrokenReply, "");
  };

  ConversionRequest request = settings_;
  request.sequence = ++lastSequence_;
  request.source = source;
  request.target = target;
  request.spareCores = spareCores;
  const ChannelStatus sent = sendRequest(worker.channel(), request, data, giveUp);
  if (sent == ChannelStatus::givenUp) fail(ConversionReply::Kind::givenUp);
  if (sent != ChannelStatus::done) fail(ConversionReply::Kind::closed);
  Bytes().swap(data);  // the worker has its copy

  struct Receiving {
    std::atomic<std::int64_t>& total;
    std::int64_t bytes = 0;
    ~Receiving() { total -= bytes; }
  } receiving{receiving_};
  ConversionReply reply =
      readReply(worker.channel(), request, expected, giveUp, [&](std::uint64_t length) {
        receiving.bytes = static_cast<std::int64_t>(length);
        receiving_ += receiving.bytes;
      });
  switch (reply.kind) {
    case ConversionReply::Kind::converted:
      takeBack(std::move(lent));
      return std::move(reply.converted);
    case ConversionReply::Kind::failed:
      takeBack(std::move(lent));
      throw Error(ErrorCase::conversionReported, Error::Described{reply.failure});
    default:
      fail(reply.kind);
  }
  return {};  // not reached: fail throws
}

}  // namespace tovrin
