/*
 * Checks which pages get converted early and which are left, by running real worker threads over
 * small files in a temporary directory. calls_ counts the conversions run, so a test can tell a
 * page converted and then dropped from one not started. Tests that only need conversions to have
 * begun poll with startedAtLeast(); those that must catch a worker in mid-conversion use gated_,
 * wait until the gate is reached, change the state, and let a second thread open it.
 */
#include "serial/early_conversions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "imaging/test_images.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using namespace testing_images;
using ImgFormat = ImgDataFormatConverter::ImgFormat;

// Saved "pictures" that a stand-in conversion turns into their own bytes
// followed by the target's number.
class EarlyConversionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = makeTempDir();
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path save(const std::string& name, const std::string& text) {
    writeFileBytes(dir_ / name, Bytes(text.begin(), text.end()));
    return dir_ / name;
  }
  static std::string urlOf(const fs::path& file) {
    return "http://127.0.0.1/" + file.filename().string();
  }
  static Bytes converted(const std::string& text) {
    Bytes bytes(text.begin(), text.end());
    bytes.push_back(static_cast<std::uint8_t>(ImgFormat::webp));
    return bytes;
  }

  // Waits until `n` conversions have started; finish() then waits for them.
  void startedAtLeast(int n) const {
    // Gives up after 10000 sleeps of 1 ms, at least ten seconds, so a conversion that does not
    // start fails the check instead of being waited for without end.
    for (int i = 0; i < 10000 && calls_ < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(calls_, n);
  }

  // gated_ holds each conversion at a gate until openGateSoon() opens it.
  void waitUntilGateReached() {
    std::unique_lock lock(gateMutex_);
    gateChanged_.wait(lock, [&] { return gateReached_; });
  }
  // The delay gives the caller time to block in take() or finish() before the gate opens. The gate
  // then stays open for later conversions, and the caller must join the thread returned, since
  // destroying it unjoined ends the program.
  std::thread openGateSoon() {
    return std::thread([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      std::lock_guard lock(gateMutex_);
      gateOpen_ = true;
      gateChanged_.notify_all();
    });
  }

  std::atomic<int> calls_{0};
  ConversionPass::Conversion conversion_ = [this](Bytes&& data, ImgFormat, ImgFormat target) {
    ++calls_;
    if (data.empty()) throw std::runtime_error("empty");
    data.push_back(static_cast<std::uint8_t>(target));
    return std::move(data);
  };
  std::mutex gateMutex_;
  std::condition_variable gateChanged_;
  bool gateReached_ = false;
  bool gateOpen_ = false;
  ConversionPass::Conversion gated_ = [this](Bytes&& data, ImgFormat source, ImgFormat target) {
    {
      std::unique_lock lock(gateMutex_);
      gateReached_ = true;
      gateChanged_.notify_all();
      gateChanged_.wait(lock, [&] { return gateOpen_; });
    }
    // Reached only once the gate is open, so calls_ counts no conversion still held there.
    return conversion_(std::move(data), source, target);
  };
  fs::path dir_;
};

TEST_F(EarlyConversionsTest, EachAddedFilesOutcomeIsTakenOnce) {
  EarlyConversions early(2, ImgFormat::webp, conversion_);
  const fs::path a = save("p3.png", "three");
  const fs::path b = save("p2.jpg", "");
  const fs::path c = save("p1.png", "one");
  early.saved(urlOf(a), a);
  early.saved(urlOf(b), b);
  // finish() drops pages not started, so both must be under way first; their outcomes can still be
  // taken after it.
  startedAtLeast(2);
  early.finish();
  early.saved(urlOf(c), c);  // after the walk: the pass converts it

  const std::optional<ConversionPass::Outcome> first = early.take(a);
  ASSERT_TRUE(first && first->converted);
  EXPECT_EQ(*first->converted, converted("three"));
  const std::optional<ConversionPass::Outcome> second = early.take(b);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->converted);
  EXPECT_EQ(second->failure, "形式変換でエラーした。empty");
  // The first take() erased the outcome of a, and c was saved after finish(), so neither call
  // finds one or waits.
  EXPECT_FALSE(early.take(a));
  EXPECT_FALSE(early.take(c));
  EXPECT_EQ(calls_, 2);
}

// A body converts before its page is saved, and the saved file takes its
// outcome; a body that came in twice leaves the saved file to convert.
TEST_F(EarlyConversionsTest, ABodyConvertsBeforeItsPageIsSaved) {
  EarlyConversions early(1, ImgFormat::webp, conversion_);
  const auto bytes = [](const std::string& text) { return Bytes(text.begin(), text.end()); };
  early.addBody("http://127.0.0.1/p3.png", ImgFormat::png, bytes("body three"));
  early.addBody("http://127.0.0.1/p2.png", ImgFormat::png, bytes("body two"));
  // The URL is already known whether its first body is queued, converting or kept, so it is marked
  // in twice_ however fast the worker is.
  early.addBody("http://127.0.0.1/p2.png", ImgFormat::png, bytes("body two again"));
  const fs::path three = save("p3.png", "file three");
  const fs::path two = save("p2.png", "file two");
  early.saved("http://127.0.0.1/p3.png", three);
  early.saved("http://127.0.0.1/p2.png", two);
  // The 3 conversions are the bodies of p3 and p2 and then the saved p2; the outcome of p2's first
  // body is kept, but no file maps to it.
  startedAtLeast(3);
  early.endIntake();

  const std::optional<ConversionPass::Outcome> first = early.take(three);
  ASSERT_TRUE(first && first->converted);
  EXPECT_EQ(*first->converted, converted("body three"));
  const std::optional<ConversionPass::Outcome> second = early.take(two);
  ASSERT_TRUE(second && second->converted);
  EXPECT_EQ(*second->converted, converted("file two"));
  EXPECT_EQ(calls_, 3);
}

TEST_F(EarlyConversionsTest, OutcomesBeyondTheBudgetAreLeftToThePass) {
  // Each converted file is 6 bytes: two fit in 15, the third does not, and
  // nothing after it is converted.
  EarlyConversions early(1, ImgFormat::webp, conversion_, 15);
  std::vector<fs::path> files;
  for (int n = 5; n >= 1; --n) {
    files.push_back(save("p" + std::to_string(n) + ".png", "page" + std::to_string(n)));
    early.saved(urlOf(files.back()), files.back());
  }
  // The third page is converted before its size can be refused, which is why 3 calls are expected
  // for 2 outcomes.
  startedAtLeast(3);
  early.finish();
  for (size_t i = 0; i < files.size(); ++i) {
    const std::optional<ConversionPass::Outcome> outcome = early.take(files[i]);
    // files runs from page5 down, so i = 0 and i = 1 are page5 and page4. A later page has no
    // outcome whether it was saved before or after the room ran out.
    EXPECT_EQ(outcome.has_value(), i < 2) << files[i];
    if (outcome) EXPECT_EQ(*outcome->converted, converted("page" + std::to_string(5 - i)));
  }
  EXPECT_EQ(calls_, 3);
}

// After the walk no page is taken in, but those queued still convert, and
// take() waits for each; finish() drops the ones not started.
TEST_F(EarlyConversionsTest, AfterTheWalkTheQueuedPagesStillConvert) {
  EarlyConversions early(1, ImgFormat::webp, gated_);
  std::vector<fs::path> files;
  for (int n = 1; n <= 10; ++n) {
    files.push_back(save("p" + std::to_string(n) + ".png", "page" + std::to_string(n)));
    early.saved(urlOf(files.back()), files.back());
  }
  waitUntilGateReached();
  early.endIntake();
  const fs::path late = save("p11.png", "late");
  early.saved(urlOf(late), late);
  // The gate is still shut, so this would hang if take() waited for a page that was never queued.
  EXPECT_FALSE(early.take(late));
  std::thread releaser = openGateSoon();
  for (int n = 1; n <= 10; ++n) {
    const std::optional<ConversionPass::Outcome> outcome = early.take(files[n - 1]);
    ASSERT_TRUE(outcome && outcome->converted) << n;
    EXPECT_EQ(*outcome->converted, converted("page" + std::to_string(n)));
  }
  releaser.join();
  EXPECT_EQ(calls_, 10);
}

// A stopping run converts nothing more: the pass, waiting for the pages
// queued, is told at once that they were not converted.
TEST_F(EarlyConversionsTest, AStopRequestDropsThePagesNotStarted) {
  // Declared before early so that it outlives the worker thread that reads it.
  std::atomic<bool> stop = false;
  EarlyConversions early(1, ImgFormat::webp, gated_, EarlyConversions::kWaitingBudget,
                         [&] { return stop.load(); });
  std::vector<fs::path> files;
  for (int n = 1; n <= 5; ++n) {
    files.push_back(save("p" + std::to_string(n) + ".png", "x"));
    early.saved(urlOf(files.back()), files.back());
  }
  waitUntilGateReached();
  early.endIntake();
  // The first page passed the stop check before it reached the gate, so it is still converted; the
  // worker asks again before the second, then clears the queue and wakes take().
  stop = true;
  std::thread releaser = openGateSoon();
  EXPECT_TRUE(early.take(files[0]));
  for (size_t i = 1; i < files.size(); ++i) EXPECT_FALSE(early.take(files[i]));
  releaser.join();
  EXPECT_EQ(calls_, 1);
}

TEST_F(EarlyConversionsTest, FinishDropsThePagesNotStarted) {
  EarlyConversions early(1, ImgFormat::webp, gated_);
  std::vector<fs::path> files;
  for (int n = 1; n <= 5; ++n) {
    files.push_back(save("p" + std::to_string(n) + ".png", "x"));
    early.saved(urlOf(files.back()), files.back());
  }
  waitUntilGateReached();
  // Has to start before finish(), which joins the worker held at the gate and would otherwise not
  // return.
  std::thread releaser = openGateSoon();
  early.finish();
  releaser.join();
  EXPECT_EQ(calls_, 1);
  EXPECT_TRUE(early.take(files[0]));
  for (size_t i = 1; i < files.size(); ++i) EXPECT_FALSE(early.take(files[i]));
}

}  // namespace
}  // namespace tovrin
