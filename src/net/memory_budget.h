// A byte budget for the bodies held in memory at once, across every transfer
// in flight and every body fetched but not yet used. A body that gets no
// room in it goes to its unnamed file instead, so memory stays bounded
// whatever the number of requests in flight.
#pragma once

#include <cstdint>
#include <memory>

namespace tovrin {

class MemoryBudget {
  struct State {
    std::int64_t limit;
    std::int64_t held = 0;
  };

 public:
  // The room one body takes; given back when the lease ends.
  class Lease {
   public:
    Lease() = default;  // outside any budget: holds nothing, gets no room
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { release(); }

    // Makes the lease `bytes` in all. False, holding what it held, when
    // the budget has no room for that.
    bool growTo(std::int64_t bytes);
    void release();
    std::int64_t bytes() const { return bytes_; }

   private:
    friend class MemoryBudget;
    explicit Lease(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
    std::int64_t bytes_ = 0;
  };

  explicit MemoryBudget(std::int64_t limit) : state_(std::make_shared<State>(State{limit})) {}

  Lease lease() { return Lease(state_); }
  std::int64_t held() const { return state_->held; }
  std::int64_t limit() const { return state_->limit; }

 private:
  std::shared_ptr<State> state_;  // shared with the leases, which may outlive the budget
};

}  // namespace tovrin
