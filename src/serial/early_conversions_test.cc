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
    for (int i = 0; i < 10000 && calls_ < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(calls_, n);
  }

  std::atomic<int> calls_{0};
  ConversionPass::Conversion conversion_ = [this](Bytes&& data, ImgFormat, ImgFormat target) {
    ++calls_;
    if (data.empty()) throw std::runtime_error("empty");
    data.push_back(static_cast<std::uint8_t>(target));
    return std::move(data);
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
  early.addBody("http://127.0.0.1/p2.png", ImgFormat::png, bytes("body two again"));
  const fs::path three = save("p3.png", "body three");
  const fs::path two = save("p2.png", "file two");
  early.saved("http://127.0.0.1/p3.png", three);
  early.saved("http://127.0.0.1/p2.png", two);
  startedAtLeast(3);
  early.stop();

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
  startedAtLeast(3);
  early.finish();
  for (size_t i = 0; i < files.size(); ++i) {
    const std::optional<ConversionPass::Outcome> outcome = early.take(files[i]);
    EXPECT_EQ(outcome.has_value(), i < 2) << files[i];
    if (outcome) EXPECT_EQ(*outcome->converted, converted("page" + std::to_string(5 - i)));
  }
  EXPECT_EQ(calls_, 3);
}

// Once stopped nothing more starts: the files still queued are the pass's,
// and the pass's take() of the file under way waits for its outcome.
TEST_F(EarlyConversionsTest, AfterStopTakeWaitsOnlyForTheConversionUnderWay) {
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;
  bool released = false;
  const ConversionPass::Conversion gated = [&](Bytes&& data, ImgFormat source, ImgFormat target) {
    std::unique_lock lock(mutex);
    started = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
    return conversion_(std::move(data), source, target);
  };
  EarlyConversions early(1, ImgFormat::webp, gated);
  std::vector<fs::path> files;
  for (int n = 1; n <= 10; ++n) {
    files.push_back(save("p" + std::to_string(n) + ".png", "x"));
    early.saved(urlOf(files.back()), files.back());
  }
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return started; });
  }
  early.stop();
  for (size_t i = 1; i < files.size(); ++i) EXPECT_FALSE(early.take(files[i]));
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  });
  const std::optional<ConversionPass::Outcome> underWay = early.take(files[0]);
  releaser.join();
  ASSERT_TRUE(underWay && underWay->converted);
  EXPECT_EQ(*underWay->converted, converted("x"));
  EXPECT_EQ(calls_, 1);
}

}  // namespace
}  // namespace tovrin
