#include "serial/page_conversions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/messages.h"
#include "imaging/test_images.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using namespace testing_images;
using ImgFormat = PageConversions::ImgFormat;
using Outcome = PageConversions::Outcome;

// Saved "pictures" that a stand-in conversion turns into their own bytes
// followed by the target's number.
class PageConversionsTest : public ::testing::Test {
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
  static Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }
  static Bytes converted(const std::string& text) {
    Bytes bytes(text.begin(), text.end());
    bytes.push_back(static_cast<std::uint8_t>(ImgFormat::webp));
    return bytes;
  }

  // Waits until `n` conversions have started.
  void startedAtLeast(int n) const {
    for (int i = 0; i < 10000 && calls_ < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(calls_, n);
  }

  // gated_ holds each conversion at a gate until openGateSoon() opens it.
  void waitUntilGateReached() {
    std::unique_lock lock(gateMutex_);
    gateChanged_.wait(lock, [&] { return gateReached_; });
  }
  std::thread openGateSoon() {
    return std::thread([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      std::lock_guard lock(gateMutex_);
      gateOpen_ = true;
      gateChanged_.notify_all();
    });
  }

  std::atomic<int> calls_{0};
  std::mutex seenMutex_;
  std::vector<std::string> seen_;  // the pages converted, in the order they started
  std::vector<bool> spareCores_;   // what each conversion was told of spare cores
  PageConversions::Conversion conversion_ = [this](Bytes&& data, ImgFormat, ImgFormat target,
                                                   bool spareCores) {
    {
      std::lock_guard lock(seenMutex_);
      seen_.emplace_back(data.begin(), data.end());
      spareCores_.push_back(spareCores);
    }
    ++calls_;
    if (data.empty()) throw std::runtime_error("empty");
    data.push_back(static_cast<std::uint8_t>(target));
    return std::move(data);
  };
  std::mutex gateMutex_;
  std::condition_variable gateChanged_;
  bool gateReached_ = false;
  bool gateOpen_ = false;
  PageConversions::Conversion gated_ = [this](Bytes&& data, ImgFormat source, ImgFormat target,
                                              bool spareCores) {
    {
      std::unique_lock lock(gateMutex_);
      gateReached_ = true;
      gateChanged_.notify_all();
      gateChanged_.wait(lock, [&] { return gateOpen_; });
    }
    return conversion_(std::move(data), source, target, spareCores);
  };
  fs::path dir_;
};

TEST_F(PageConversionsTest, EachSavedFilesOutcomeIsTakenOnce) {
  PageConversions pages(2, ImgFormat::webp, conversion_);
  const fs::path a = save("p3.png", "three");
  const fs::path b = save("p2.jpg", "");
  const fs::path c = save("p1.png", "one");
  pages.add(a);
  pages.add(b);
  pages.add(a);  // given once only
  startedAtLeast(2);
  pages.convertInOrder({a, b});
  pages.add(c);  // after the walk: taken in no more

  const std::optional<Outcome> first = pages.take(a);
  ASSERT_TRUE(first && first->converted);
  EXPECT_EQ(*first->converted, converted("three"));
  const std::optional<Outcome> second = pages.take(b);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->converted);
  EXPECT_EQ(second->failure, "形式変換でエラーした。empty");
  EXPECT_FALSE(pages.take(a));
  EXPECT_FALSE(pages.take(c));
  EXPECT_EQ(calls_, 2);
}

// A page enters once, as it is saved: from its bytes when they are in
// memory and fit the budget, else from its file; a page saved before the
// series was resumed enters only with the series' order, from its file.
TEST_F(PageConversionsTest, APageConvertsFromItsBytesOrItsFile) {
  struct Case {
    std::string name;
    std::optional<std::string> inMemory;  // the bytes given as it is saved
    bool savedBefore;                     // given only with the series' order
    std::int64_t budget;
    std::string convertedFrom;
  };
  const std::vector<Case> cases = {
      {"bytes in memory", "in memory", false, PageConversions::kWaitingBudget, "in memory"},
      {"no bytes in memory", std::nullopt, false, PageConversions::kWaitingBudget, "on disk"},
      {"bytes past the budget", "in memory", false, 4, "on disk"},
      {"saved before the series was resumed", std::nullopt, true,
       PageConversions::kWaitingBudget, "on disk"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    calls_ = 0;
    PageConversions pages(1, ImgFormat::webp, conversion_, k.budget);
    const fs::path file = save("p1.png", "on disk");
    if (!k.savedBefore) {
      pages.add(file, k.inMemory ? std::optional<Bytes>(bytes(*k.inMemory)) : std::nullopt);
      startedAtLeast(1);
    }
    pages.convertInOrder({file});
    const std::optional<Outcome> outcome = pages.take(file);
    ASSERT_TRUE(outcome && outcome->converted);
    EXPECT_EQ(*outcome->converted, converted(k.convertedFrom));
    EXPECT_EQ(calls_, 1);
  }
}

// A page whose file is gone, or whose extension names no format, fails
// with the step that failed.
TEST_F(PageConversionsTest, AFailedStepIsTheOutcome) {
  PageConversions pages(1, ImgFormat::webp, conversion_);
  const fs::path gone = dir_ / "p2.png";
  const fs::path unknown = save("p1.bmp", "x");
  pages.add(gone);
  pages.add(unknown, bytes("x"));
  pages.convertInOrder({gone, unknown});
  const std::optional<Outcome> first = pages.take(gone);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->converted);
  EXPECT_TRUE(first->failure.starts_with(logText::kConvertOpenFailed)) << first->failure;
  const std::optional<Outcome> second = pages.take(unknown);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->converted);
  EXPECT_EQ(second->failure, logText::kSourceFormatUndecided);
  EXPECT_EQ(calls_, 0);
}

// Cores are spare while fewer pages are at hand than threads; one thread
// never has any.
TEST_F(PageConversionsTest, CoresAreSpareWhenFewerPagesThanThreadsAreAtHand) {
  const struct {
    unsigned threads;
    size_t pagesLeft;
    bool spare;
  } rules[] = {
      {1, 1, false}, {1, 0, false}, {2, 1, true}, {2, 2, false}, {2, 3, false},
      {4, 3, true},  {4, 4, false}, {3, 2, true},
  };
  for (const auto& r : rules) {
    EXPECT_EQ(PageConversions::coresSpare(r.threads, r.pagesLeft), r.spare)
        << r.threads << " threads, " << r.pagesLeft << " pages";
  }
  // The conversion is told: one page alone on two threads has them, on one
  // thread it has none.
  for (const unsigned threads : {1u, 2u}) {
    SCOPED_TRACE(threads);
    calls_ = 0;
    spareCores_.clear();
    PageConversions pages(threads, ImgFormat::webp, conversion_);
    const fs::path file = save("p1.png", "page");
    pages.add(file, bytes("page"));
    pages.convertInOrder({file});
    ASSERT_TRUE(pages.take(file));
    EXPECT_EQ(spareCores_, std::vector<bool>{threads == 2});
  }
}

// Kept outcomes past the budget hold the pages back, never drop them: the
// page the series waits for still starts, and none converts twice.
TEST_F(PageConversionsTest, PastTheBudgetOnlyTheAwaitedPageStarts) {
  // Each converted file is 6 bytes: the third passes 15.
  PageConversions pages(1, ImgFormat::webp, conversion_, 15);
  std::vector<fs::path> files;
  for (int n = 5; n >= 1; --n) {
    files.push_back(save("p" + std::to_string(n) + ".png", "page" + std::to_string(n)));
    pages.add(files.back());
  }
  startedAtLeast(3);
  EXPECT_EQ(calls_, 3);
  pages.convertInOrder(files);
  for (size_t i = 0; i < files.size(); ++i) {
    const std::optional<Outcome> outcome = pages.take(files[i]);
    ASSERT_TRUE(outcome && outcome->converted) << files[i];
    EXPECT_EQ(*outcome->converted, converted("page" + std::to_string(5 - i)));
  }
  EXPECT_EQ(calls_, 5);
}

// Replies being received count with the kept outcomes: with the budget
// taken by them, only the page the series waits for starts.
TEST_F(PageConversionsTest, RepliesBeingReceivedCountAgainstTheBudget) {
  std::atomic<std::int64_t> receiving = 15;
  PageConversions pages(1, ImgFormat::webp, conversion_, 15, {}, [&] { return receiving.load(); });
  std::vector<fs::path> files;
  for (int n = 3; n >= 1; --n) {
    files.push_back(save("p" + std::to_string(n) + ".png", "page" + std::to_string(n)));
    pages.add(files.back());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(calls_, 0);
  pages.convertInOrder(files);
  const std::optional<Outcome> first = pages.take(files[0]);
  ASSERT_TRUE(first && first->converted);
  EXPECT_EQ(calls_, 1);
  receiving = 0;
  for (size_t i = 1; i < files.size(); ++i) EXPECT_TRUE(pages.take(files[i])) << files[i];
  EXPECT_EQ(calls_, 3);
}

// Once the order is known, the pages queued in the walk go on converting in
// it, with the series' pages the walk did not queue among them; a page
// outside it is dropped.
TEST_F(PageConversionsTest, AfterTheWalkPagesConvertInTheSeriesOrder) {
  PageConversions pages(1, ImgFormat::webp, gated_);
  std::vector<fs::path> files;
  for (int n = 1; n <= 4; ++n)
    files.push_back(save("p" + std::to_string(n) + ".png", "page" + std::to_string(n)));
  const fs::path dropped = save("p9.png", "dropped");
  pages.add(dropped);  // held at the gate
  for (int n : {4, 2, 1}) pages.add(files[n - 1]);
  waitUntilGateReached();
  pages.convertInOrder(files);  // p3 was saved before the pages were resumed
  std::thread releaser = openGateSoon();
  for (int n = 1; n <= 4; ++n) {
    const std::optional<Outcome> outcome = pages.take(files[n - 1]);
    ASSERT_TRUE(outcome && outcome->converted) << n;
    EXPECT_EQ(*outcome->converted, converted("page" + std::to_string(n)));
  }
  releaser.join();
  EXPECT_FALSE(pages.take(dropped));
  EXPECT_EQ(seen_, (std::vector<std::string>{"dropped", "page1", "page2", "page3", "page4"}));
}

// A stopping run converts nothing more, and whoever waits for a page is
// told at once, even while it converts.
TEST_F(PageConversionsTest, AStopRequestDropsThePagesNotStarted) {
  std::atomic<bool> stop = false;
  std::thread releaser;
  {
    PageConversions pages(1, ImgFormat::webp, gated_, PageConversions::kWaitingBudget,
                          [&] { return stop.load(); });
    std::vector<fs::path> files;
    for (int n = 1; n <= 5; ++n) {
      files.push_back(save("p" + std::to_string(n) + ".png", "x"));
      pages.add(files.back());
    }
    waitUntilGateReached();
    pages.convertInOrder(files);
    stop = true;
    for (const fs::path& file : files) EXPECT_FALSE(pages.take(file));
    releaser = openGateSoon();
  }
  releaser.join();
  EXPECT_EQ(calls_, 1);
}

// Ending drops the pages not started and waits for those under way.
TEST_F(PageConversionsTest, EndingDropsThePagesNotStarted) {
  std::optional<PageConversions> pages;
  pages.emplace(1, ImgFormat::webp, gated_);
  for (int n = 1; n <= 5; ++n) {
    const fs::path file = save("p" + std::to_string(n) + ".png", "x");
    pages->add(file);
  }
  waitUntilGateReached();
  std::thread releaser = openGateSoon();
  pages.reset();
  releaser.join();
  EXPECT_EQ(calls_, 1);
}

}  // namespace
}  // namespace tovrin
