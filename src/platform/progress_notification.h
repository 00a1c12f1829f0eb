// The run's live progress in one desktop notification of its own, beside
// the start and closing notifications: redrawn in place (replaces_id) at
// most once a second, first shown once the run has worked for 2 s, and
// carrying a stop button where the server offers actions. A run that ends
// sooner, a series of one number and a server that shows no body get none.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/notification_client.h"
#include "platform/progress.h"

namespace tovrin {

// The action key of the stop button (notice::kStopLabel).
inline constexpr char kStopAction[] = "stop";

// The notification's body: the series' file name, with its place among the
// run's series when there are several, and on the next line the counts.
std::string progressNotificationText(const SeriesProgress& progress);

class ProgressNotification final : public ProgressListener {
 public:
  // Draws through `client`, which outlives this object. `onStop` is
  // called, on the bus's own thread, when the user presses the stop
  // button; a click on the notification itself does nothing.
  ProgressNotification(NotificationClient& client, std::function<void()> onStop);
  // As close().
  ~ProgressNotification();
  ProgressNotification(const ProgressNotification&) = delete;
  ProgressNotification& operator=(const ProgressNotification&) = delete;

  // Keeps the latest progress; it is drawn when its time has come. Never
  // waits for the server.
  void progressChanged(const SeriesProgress& progress) override;
  // Takes the notification off the screen and draws no more. A redraw the
  // server has not answered yet is not waited for: the close goes out
  // behind it. A series' finish not drawn yet is drawn first, so that the
  // bar ends full. Only the very first draw, whose answer carries the id
  // that takes the notification away, is waited for (at most the client's
  // 5 s).
  void close();

 private:
  // What the server's signals change; shared with the listener, which may
  // run after this object is gone.
  struct Shared;

  void drawLoop(std::stop_token stop);
  // The notification `progress` stands for, or nothing when it shows no
  // more than what was drawn last (or nothing at all).
  std::optional<NotificationClient::Notification> frame(const SeriesProgress& progress);
  // Whether the server took it.
  bool draw(const SeriesProgress& progress, std::stop_token stop);

  NotificationClient& client_;
  std::shared_ptr<Shared> shared_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  // Not yet drawn: the latest progress, and a series' finish, which is
  // drawn before the next series' progress replaces it.
  std::optional<SeriesProgress> pending_;
  std::optional<SeriesProgress> pendingFinish_;
  // The last progress heard, drawn or not.
  std::optional<SeriesProgress> latest_;
  bool closed_ = false;
  std::chrono::steady_clock::time_point firstDrawAt_;
  std::chrono::steady_clock::time_point nextDrawAt_;
  // The drawing thread's own (the closer's once it has ended): what it
  // drew last, and where.
  std::uint32_t id_ = 0;
  std::string drawnBody_;
  int drawnPercent_ = -1;
  std::jthread drawer_;  // last: starts once the members above exist
};

}  // namespace tovrin
