// The spacing of request starts to one host that has asked to slow down.
// After a 429 or 503, the interval between the limited request and the next
// one that got through is kept between starts; each answer that gets
// through halves it, and a few in a row drop it, so the host is paced only
// while it keeps limiting.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace tovrin {

class HostPacing {
 public:
  using Clock = std::chrono::steady_clock;
  // Answers that get through in a row before the interval is dropped.
  static constexpr int kSuccessesToDrop = 3;

  // The earliest a request to `host` may start.
  Clock::time_point earliestStart(const std::string& host) const;
  void started(const std::string& host, Clock::time_point at);
  // The status of the answer to a request to `host` that started at `startedAt`.
  void answered(const std::string& host, long status, Clock::time_point startedAt);
  // The interval now kept between starts to `host`.
  Clock::duration interval(const std::string& host) const;

 private:
  struct Host {
    Clock::duration interval{0};
    Clock::time_point lastStart;
    std::optional<Clock::time_point> limitedSince;  // start of the first request limited in a row
    int successes = 0;                              // answers through since the interval was set
  };
  std::map<std::string, Host> hosts_;
};

}  // namespace tovrin
