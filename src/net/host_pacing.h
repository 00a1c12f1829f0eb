// The spacing of request starts to one host. A host that answered 429 keeps,
// from its next other answer on, the interval between the limited request
// and the one that got through.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace tovrin {

class HostPacing {
 public:
  using Clock = std::chrono::steady_clock;

  // The earliest a request to `host` may start.
  Clock::time_point earliestStart(const std::string& host) const;
  void started(const std::string& host, Clock::time_point at);
  // The status of the answer to a request to `host` that started at `startedAt`.
  void answered(const std::string& host, long status, Clock::time_point startedAt);

 private:
  struct Host {
    Clock::duration interval{0};
    Clock::time_point lastStart;
    std::optional<Clock::time_point> rateLimitedStart;  // of the last request answered 429
  };
  std::map<std::string, Host> hosts_;
};

}  // namespace tovrin
