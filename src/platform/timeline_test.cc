#include "platform/timeline.h"

#include <cerrno>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/test_support.h"

namespace tovrin {
namespace {

using nlohmann::json;
using testing::readWholeFile;
using testing::TempDir;

json readTimeline(const std::filesystem::path& file) { return json::parse(readWholeFile(file)); }

TEST(Timeline, WritesNothingWhileOff) {
  TempDir dir;
  const auto file = dir.path() / "run.json";
  EXPECT_FALSE(timelineOn());
  timeline::mark("before");
  timeline::start(file);
  EXPECT_TRUE(timelineOn());
  timeline::mark("during");
  timeline::finish();
  EXPECT_FALSE(timelineOn());
  timeline::mark("after");
  timeline::finish();  // a second end changes nothing

  const json events = readTimeline(file);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["name"], "during");
  EXPECT_EQ(events[0]["ph"], "i");
}

TEST(Timeline, AnEmptyTimelineIsAnEmptyArray) {
  TempDir dir;
  timeline::start(dir.path() / "run.json");
  timeline::finish();
  EXPECT_EQ(readTimeline(dir.path() / "run.json"), json::array());
}

TEST(Timeline, TextsAreMaskedAndStayJson) {
  struct Case {
    std::string given;
    std::string written;
  };
  const Case cases[] = {
      {"http://user:pw-1@host/p1.jpg", "http://user:***@host/p1.jpg"},
      {"say \"hi\" \\ there", "say \"hi\" \\ there"},
      {"line\nfeed\ttab", "line\xEF\xBF\xBD" "feed\xEF\xBF\xBDtab"},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
  };
  TempDir dir;
  timeline::start(dir.path() / "run.json");
  for (const Case& c : cases) timeline::mark("page", {{"url", c.given}});
  timeline::finish();

  const std::string text = readWholeFile(dir.path() / "run.json");
  EXPECT_EQ(text.find("pw-1"), std::string::npos);
  const json events = json::parse(text);
  ASSERT_EQ(events.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(events[i]["args"]["url"], cases[i].written);
  }
}

TEST(Timeline, SpansKeepTheirTracksAndThreads) {
  TempDir dir;
  timeline::start(dir.path() / "run.json");
  const timeline::Track track{"request", 7};
  const timeline::Clock::time_point from = timeline::Clock::now();
  timeline::begin(track, "GET", {{"url", "http://h/p1.jpg"}});
  std::thread([&] {
    timeline::nameThread("helper");
    const timeline::Scope scope("work");
    timeline::end(track, "GET", {{"outcome", "body"}});
  }).join();
  timeline::span("walk", from);
  timeline::finish();

  const json events = readTimeline(dir.path() / "run.json");
  ASSERT_EQ(events.size(), 5u);
  const json& begun = events[0];
  const json& named = events[1];
  const json& ended = events[2];
  const json& work = events[3];
  const json& walk = events[4];
  EXPECT_EQ(begun["ph"], "b");
  EXPECT_EQ(ended["ph"], "e");
  EXPECT_EQ(begun["cat"], "request");
  EXPECT_EQ(begun["id"], "0x7");
  EXPECT_EQ(ended["id"], "0x7");
  EXPECT_EQ(ended["args"]["outcome"], "body");
  EXPECT_LE(begun["ts"].get<double>(), ended["ts"].get<double>());
  EXPECT_NE(begun["tid"], ended["tid"]);  // ended on the other thread
  EXPECT_EQ(named["ph"], "M");
  EXPECT_EQ(named["args"]["name"], "helper");
  EXPECT_EQ(named["tid"], work["tid"]);
  EXPECT_EQ(work["ph"], "X");
  EXPECT_EQ(work["name"], "work");
  EXPECT_EQ(walk["tid"], begun["tid"]);
  EXPECT_GE(walk["dur"].get<double>(), 0.0);
  EXPECT_LE(walk["ts"].get<double>(), begun["ts"].get<double>());
}

TEST(Timeline, AFileThatCannotBeCreatedIsAnError) {
  TempDir dir;
  try {
    timeline::start(dir.path() / "missing" / "run.json");
    FAIL() << "no error";
  } catch (const TimelineError& error) {
    EXPECT_EQ(error.kind, ErrorCase::traceFileNotCreated);
    EXPECT_EQ(error.errnoValue, ENOENT);
  }
  EXPECT_FALSE(timelineOn());
}

}  // namespace
}  // namespace tovrin
