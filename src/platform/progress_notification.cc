#include "platform/progress_notification.h"

#include <signal.h>

#include <atomic>
#include <utility>

#include "catalogue/messages.h"
#include "text/safe_text.h"

namespace tovrin {
namespace {

using Clock = std::chrono::steady_clock;

// A run that ends sooner shows no progress at all.
constexpr std::chrono::milliseconds kFirstDrawAfter{2000};
// Redraws come at most this often, counted from the server's answer.
constexpr std::chrono::milliseconds kBetweenDraws{1000};

}  // namespace

struct ProgressNotification::Shared {
  explicit Shared(std::function<void()> stop) : onStop(std::move(stop)) {}
  const std::function<void()> onStop;
  std::atomic<std::uint32_t> id = 0;
  std::atomic<bool> dismissed = false;  // closed by the user or the server
};

std::string progressNotificationText(const SeriesProgress& progress) {
  std::string text = displayText(progress.series, /*keepLineFeeds=*/false);
  if (progress.seriesQty > 1) {
    text += separator::kOpenParen + std::to_string(progress.seriesIndex) + "/" +
            std::to_string(progress.seriesQty) + separator::kCloseParen;
  }
  return text + "\n" + progressCountsText(progress);
}

ProgressNotification::ProgressNotification(NotificationClient& client,
                                           std::function<void()> onStop)
    : client_(client),
      shared_(std::make_shared<Shared>(std::move(onStop))),
      firstDrawAt_(Clock::now() + kFirstDrawAfter),
      drawer_([this](std::stop_token stop) { drawLoop(std::move(stop)); }) {}

ProgressNotification::~ProgressNotification() { close(); }

void ProgressNotification::progressChanged(const SeriesProgress& progress) {
  {
    std::lock_guard lock(mutex_);
    latest_ = progress;
    if (progress.finished) {
      pendingFinish_ = progress;
      pending_.reset();
    } else {
      pending_ = progress;
    }
  }
  changed_.notify_one();
}

void ProgressNotification::close() {
  std::optional<SeriesProgress> last;
  {
    std::lock_guard lock(mutex_);
    if (std::exchange(closed_, true)) return;
    last = latest_;
  }
  // Wakes the drawer's waits and ends a redraw's wait for its answer; the
  // drawer then has nothing left to do.
  drawer_.request_stop();
  drawer_.join();
  if (id_ == 0) return;
  if (last && last->finished) {
    if (auto notification = frame(*last)) client_.redraw(*notification);
  }
  client_.close(std::exchange(id_, 0));
}

// Waits for a change, and for its time to be drawn: never before the first
// 2 s of the run, and a second after the server answered the last redraw.
// A stop request ends every wait at once.
void ProgressNotification::drawLoop(std::stop_token stop) {
  // Signals are the main thread's: it is the one a stop must wake.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    if (!pending_ && !pendingFinish_) {
      changed_.wait(lock, stop, [this] { return pending_ || pendingFinish_; });
      continue;
    }
    const Clock::time_point due = std::max(firstDrawAt_, nextDrawAt_);
    if (Clock::now() < due) {
      changed_.wait_until(lock, stop, due, [] { return false; });
      continue;
    }
    const SeriesProgress next = pendingFinish_ ? *std::exchange(pendingFinish_, std::nullopt)
                                               : *std::exchange(pending_, std::nullopt);
    lock.unlock();
    const bool drawn = draw(next, stop);
    lock.lock();
    // A wait's seconds count down: drawn again when its time comes, unless
    // newer progress has come meanwhile.
    if (drawn && !pending_ && !pendingFinish_ &&
        progressAt(next, Clock::now()).waitSeconds > 1) {
      pending_ = next;
    }
  }
}

std::optional<NotificationClient::Notification> ProgressNotification::frame(
    const SeriesProgress& progress) {
  // A single number has no progress to show; a series of one after a
  // longer one keeps the notification up.
  if (id_ == 0 && progress.numFirst <= progress.numMin) return std::nullopt;
  if (shared_->dismissed) return std::nullopt;
  const std::optional<NotificationClient::Capabilities> capabilities = client_.capabilities();
  if (!capabilities || !capabilities->body) return std::nullopt;
  const std::string body = notificationBody(
      progressNotificationText(progressAt(progress, Clock::now())), capabilities->bodyMarkup);
  const int percent = progressPercent(progress);
  if (body == drawnBody_ && percent == drawnPercent_) return std::nullopt;
  NotificationClient::Notification notification;
  notification.body = body;
  if (capabilities->actions) notification.actions = {{kStopAction, notice::kStopLabel}};
  notification.hints = {{"category", std::string("transfer")},
                        {"transient", true},
                        {"suppress-sound", true},
                        {"value", static_cast<std::int32_t>(percent)}};
  notification.replacesId = id_;
  notification.expireTimeout = 0;  // up until the run takes it away
  return notification;
}

bool ProgressNotification::draw(const SeriesProgress& progress, std::stop_token stop) {
  const std::optional<NotificationClient::Notification> notification = frame(progress);
  if (!notification) return false;
  if (id_ == 0) {
    // Heard before the first notification exists, so that no press of its
    // button is missed.
    std::shared_ptr<Shared> shared = shared_;
    client_.listen([shared](const NotificationClient::Event& event) {
      using Kind = NotificationClient::Event::Kind;
      if (event.id == 0 || event.id != shared->id) return;
      if (event.kind == Kind::actionInvoked && event.text == kStopAction) {
        if (shared->onStop) shared->onStop();
      } else if (event.kind == Kind::closed) {
        shared->dismissed = true;
      }
    });
  }
  // A redraw's answer is not waited for once the notification closes; the
  // first draw's is, for the id that takes it away.
  const std::uint32_t id = client_.notify(*notification, id_ != 0 ? stop : std::stop_token{});
  {
    std::lock_guard lock(mutex_);
    nextDrawAt_ = Clock::now() + kBetweenDraws;
  }
  if (id == 0) return false;
  id_ = id;
  shared_->id = id;
  drawnBody_ = notification->body;
  drawnPercent_ = progressPercent(progress);
  return true;
}

}  // namespace tovrin
