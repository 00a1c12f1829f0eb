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

class ProgressNotification : public ProgressListener {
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
  // Takes the notification off the screen, once a redraw under way has
  // ended, and draws no more.
  void close();

 private:
  // What the server's signals change; shared with the listener, which may
  // run after this object is gone.
  struct Shared;

  void drawLoop();
  void draw(const SeriesProgress& progress);

  NotificationClient& client_;
  std::shared_ptr<Shared> shared_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Not yet drawn: the latest progress, and a series' finish, which is
  // drawn before the next series' progress replaces it.
  std::optional<SeriesProgress> pending_;
  std::optional<SeriesProgress> pendingFinish_;
  bool closing_ = false;
  std::chrono::steady_clock::time_point firstDrawAt_;
  std::chrono::steady_clock::time_point nextDrawAt_;
  // The drawing thread's own: what it drew last, and where.
  std::uint32_t id_ = 0;
  std::string drawnBody_;
  int drawnPercent_ = -1;
  std::thread drawer_;  // last: starts once the members above exist
};

}  // namespace tovrin
