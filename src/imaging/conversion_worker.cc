#include "imaging/conversion_worker.h"

#include <malloc.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "catalogue/messages.h"
#include "platform/frame_channel.h"
#include "platform/sandbox.h"

namespace tovrin {
namespace {

using Clock = std::chrono::steady_clock;
using ImgFormat = ImgDataFormatConverter::ImgFormat;

// Frame types. The parent sends kRequest (the formats and settings) and
// kPicture (the file's bytes, as they are); the worker answers kPixels once
// it has decoded the picture, then kConverted or kFailed.
constexpr std::uint8_t kRequest = 'C';
constexpr std::uint8_t kPicture = 'B';
constexpr std::uint8_t kPixels = 'P';
constexpr std::uint8_t kConverted = 'R';
constexpr std::uint8_t kFailed = 'E';

// Request head: source, target, spare cores (one byte each), then the
// settings: normalize (one byte), the JPEG and the WebP quality (float each).
constexpr size_t kSettingsSize = 1 + 4 + 4;
constexpr size_t kHeadSize = 3 + kSettingsSize;

// A 100-megapixel picture of noise, the slowest kind to encode, took 72 s
// of CPU and 7.7 minutes to WebP on two cores four times oversubscribed;
// the limit for it is over twice that, and a hung worker still ends within
// 70 s on a small picture.
constexpr std::chrono::milliseconds kTimeLimitFloor{60'000};
constexpr std::chrono::milliseconds kTimeLimitPerMegapixel{10'000};

// For tests only: a fixed limit in milliseconds instead of the formula.
constexpr const char* kTimeLimitVariable = "TOVRIN_CONVERSION_TIME_LIMIT_MS";

const char* caseName(ConversionWorkerError::Case kind) {
  switch (kind) {
    case ConversionWorkerError::Case::ended:
      return reason::kWorkerEnded;
    case ConversionWorkerError::Case::timeLimit:
      return reason::kWorkerTimeLimit;
    case ConversionWorkerError::Case::stopped:
      return reason::kWorkerStopped;
    case ConversionWorkerError::Case::startFailure:
      return reason::kWorkerStartFailure;
    case ConversionWorkerError::Case::brokenReply:
      return reason::kWorkerBrokeProtocol;
  }
  return reason::kWorkerFailed;
}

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

std::span<const std::uint8_t> textBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The worker's answer to one request, whose head has come in `request` and
// whose picture is the next frame; false when the channel is gone.
bool answer(int fd, std::unique_ptr<const ImgDataFormatConverter>& converter, Bytes& settings,
            const Frame& request) {
  if (request.type != kRequest || request.payload.size() != kHeadSize) return false;
  const auto source = static_cast<ImgFormat>(request.payload[0]);
  const auto target = static_cast<ImgFormat>(request.payload[1]);
  const bool spareCores = request.payload[2] != 0;
  const Bytes head(request.payload.begin() + 3, request.payload.end());
  if (converter == nullptr || head != settings) {
    float jpegQuality, webpQuality;
    std::memcpy(&jpegQuality, head.data() + 1, 4);
    std::memcpy(&webpQuality, head.data() + 5, 4);
    converter =
        std::make_unique<const ImgDataFormatConverter>(jpegQuality, webpQuality, head[0] != 0, 1);
    settings = head;
  }
  Frame picture;
  if (receiveFrame(fd, picture) != ChannelStatus::done || picture.type != kPicture) return false;
  bool channelOpen = true;
  Bytes converted;
  std::string failure;
  try {
    converted = converter->convertWithStripMetadata(
        std::move(picture.payload), source, target, [&](int width, int height) {
          const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
          const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(&pixels),
                                                    sizeof pixels);
          channelOpen = sendFrame(fd, kPixels, bytes, {}) == ChannelStatus::done;
        },
        spareCores);
  } catch (const std::exception& e) {
    failure = e.what();
    if (failure.empty()) failure = "?";
  }
  if (!channelOpen) return false;
  if (!failure.empty())
    return sendFrame(fd, kFailed, textBytes(failure), {}) == ChannelStatus::done;
  return sendFrame(fd, kConverted, converted, {}) == ChannelStatus::done;
}

}  // namespace

// glibc's largest mmap threshold on 64-bit systems, and as much freed
// memory as a worker keeps.
constexpr int kHeapBlockMax = 32 << 20;
constexpr int kUntrimmedMax = 512 << 20;

int conversionWorkerMain() {
  struct stat channel;
  if (fstat(kWorkerChannelFd, &channel) != 0 || !S_ISSOCK(channel.st_mode)) return 2;
  // Each malloc arena reserves 64 MiB of address space; a few do for the
  // threads libwebp may start.
  mallopt(M_ARENA_MAX, 2);
  // The decoders' and the encoder's blocks stay with the worker between
  // pictures, instead of going back to the system and being faulted in
  // afresh by the next picture: blocks up to the largest the heap may hold
  // come from it, and freed memory is not trimmed.
  mallopt(M_MMAP_THRESHOLD, kHeapBlockMax);
  mallopt(M_TRIM_THRESHOLD, kUntrimmedMax);
  try {
    enterSandbox(kWorkerChannelFd, kConversionWorkerAddressSpace);
  } catch (const Error&) {
    return 3;
  }
  std::unique_ptr<const ImgDataFormatConverter> converter;
  Bytes settings;
  Frame request;
  while (receiveFrame(kWorkerChannelFd, request) == ChannelStatus::done) {
    if (!answer(kWorkerChannelFd, converter, settings, request)) break;
  }
  return 0;
}

std::chrono::milliseconds conversionTimeLimit(std::int64_t pixels) {
  const std::int64_t megapixels = (pixels + 999'999) / 1'000'000;
  return kTimeLimitFloor + kTimeLimitPerMegapixel * megapixels;
}

ConversionWorkerError::ConversionWorkerError(Case kind, const std::string& detail)
    : Error(caseName(kind) + detail), kind(kind) {}

ConversionWorkers::ConversionWorkers(std::vector<std::string> command,
                                     const ImgDataFormatConverter& settings,
                                     std::function<bool()> stopRequested)
    : command_(std::move(command)), stopRequested_(std::move(stopRequested)) {
  settings_.resize(kSettingsSize);
  settings_[0] = settings.normalize_isOn ? 1 : 0;
  std::memcpy(settings_.data() + 1, &settings.jpegEncodeQuality, 4);
  std::memcpy(settings_.data() + 5, &settings.webpEncoderQuality, 4);
  if (const char* fixed = std::getenv(kTimeLimitVariable)) {
    char* end = nullptr;
    const long long ms = std::strtoll(fixed, &end, 10);
    if (end != fixed && *end == '\0' && ms > 0) fixedTimeLimit_ = std::chrono::milliseconds(ms);
  }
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
      request.set_value(std::make_unique<WorkerProcess>(command_));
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

std::unique_ptr<WorkerProcess> ConversionWorkers::lend() {
  std::unique_ptr<WorkerProcess> worker;
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      worker = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (!worker) {
    try {
      worker = start();
    } catch (const Error& e) {
      throw ConversionWorkerError(ConversionWorkerError::Case::startFailure, e.description());
    }
  }
  return worker;
}

void ConversionWorkers::takeBack(std::unique_ptr<WorkerProcess> worker) {
  std::lock_guard lock(mutex_);
  idle_.push_back(std::move(worker));
}

std::vector<pid_t> ConversionWorkers::pids() const {
  std::lock_guard lock(mutex_);
  std::vector<pid_t> pids;
  for (const auto& worker : idle_) pids.push_back(worker->pid());
  return pids;
}

Bytes ConversionWorkers::convert(Bytes&& data, ImgFormat source, ImgFormat target,
                                bool spareCores) {
  // A worker whose request does not end in a reply is ended with `lent`.
  std::unique_ptr<WorkerProcess> lent = lend();
  WorkerProcess& worker = *lent;
  const Clock::time_point start = Clock::now();
  std::chrono::milliseconds limit =
      fixedTimeLimit_.value_or(conversionTimeLimit(ImgDataFormatConverter::kMaxPixels));
  bool stopped = false;
  const std::function<bool()> giveUp = [&] {
    stopped = stopRequested_ && stopRequested_();
    return stopped || Clock::now() - start >= limit;
  };
  // Ends the worker and throws what became of it; the next picture gets a
  // fresh one.
  const auto fail = [&](ChannelStatus status) {
    ConversionWorkerError::Case kind = ConversionWorkerError::Case::brokenReply;
    std::string detail;
    if (status == ChannelStatus::closed) {
      kind = ConversionWorkerError::Case::ended;
      detail = worker.end(false);
    } else if (status == ChannelStatus::givenUp && stopped) {
      kind = ConversionWorkerError::Case::stopped;
    } else if (status == ChannelStatus::givenUp) {
      kind = ConversionWorkerError::Case::timeLimit;
      detail = secondsText(limit) + reason::kWorkerKilledAfterLimit;
    }
    worker.end(true);
    throw ConversionWorkerError(kind, detail);
  };

  std::uint8_t head[kHeadSize];
  head[0] = static_cast<std::uint8_t>(source);
  head[1] = static_cast<std::uint8_t>(target);
  head[2] = spareCores ? 1 : 0;
  std::memcpy(head + 3, settings_.data(), kSettingsSize);
  ChannelStatus status = sendFrame(worker.channel(), kRequest, head, {}, giveUp);
  if (status == ChannelStatus::done)
    status = sendFrame(worker.channel(), kPicture, {}, data, giveUp);
  if (status != ChannelStatus::done) fail(status);
  Bytes().swap(data);  // the worker has its copy

  Frame reply;
  for (;;) {
    status = receiveFrame(worker.channel(), reply, giveUp);
    if (status != ChannelStatus::done) fail(status);
    if (reply.type == kConverted || reply.type == kFailed) takeBack(std::move(lent));
    if (reply.type == kConverted) return std::move(reply.payload);
    if (reply.type == kFailed)
      throw ReportedConversionError(std::string(reply.payload.begin(), reply.payload.end()));
    if (reply.type != kPixels || reply.payload.size() != sizeof(std::uint64_t))
      fail(ChannelStatus::done);
    std::uint64_t pixels = 0;
    std::memcpy(&pixels, reply.payload.data(), sizeof pixels);
    // Now the picture's own limit, counted from the request.
    if (!fixedTimeLimit_ && pixels <= std::uint64_t(ImgDataFormatConverter::kMaxPixels))
      limit = conversionTimeLimit(static_cast<std::int64_t>(pixels));
  }
}

}  // namespace tovrin
