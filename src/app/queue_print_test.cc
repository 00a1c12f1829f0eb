#include "app/queue_print.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/test_support.h"

namespace tovrin {
namespace {

Url url(const std::string& text) { return *Url::parse(text); }

TEST(QueueListingText, TheWorkerFirstThenEachWaitingAddress) {
  using Worker = QueueListing::Worker;
  struct Case {
    QueueListing listing;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{}, ""},
      {{std::nullopt, {url("https://h/a/1.jpg"), url("https://h/b/2.jpg")}},
       "https://h/a/1.jpg\nhttps://h/b/2.jpg\n"},
      {{Worker{42, url("https://h/a/1.jpg")}, {url("https://h/b/2.jpg")}},
       "作業中：プロセスID 42：https://h/a/1.jpg\nhttps://h/b/2.jpg\n"},
      {{Worker{std::nullopt, std::nullopt}, {}}, "作業中：プロセスID 不明\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(queueListingText(c.listing), c.text);
}

TEST(QueueListingText, MasksPasswords) {
  QueueListing listing{QueueListing::Worker{7, url("https://kim:secret@h/a/1.jpg")},
                       {url("https://kim:hunter2@h/b/2.jpg")}};
  const std::string text = queueListingText(listing);
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  EXPECT_NE(text.find("h/b/2.jpg"), std::string::npos) << text;
}

TEST(PrintQueueCommand, NoFileListsNothingAndAnUnreadableOneFails) {
  testing::TempDir dir;
  std::ostringstream out, err;
  EXPECT_EQ(printQueueCommand("tovrin", dir / "tovrin_que.txt", out, err), 0);
  EXPECT_EQ(out.str(), "");
  testing::writeWholeFile(dir / "tovrin_que.txt", "not a record");
  EXPECT_EQ(printQueueCommand("tovrin", dir / "tovrin_que.txt", out, err), 1);
  EXPECT_EQ(out.str(), "");
  EXPECT_TRUE(err.str().starts_with("tovrin: " + (dir / "tovrin_que.txt").string() +
                                    ": the queue file cannot be read: "))
      << err.str();
}

}  // namespace
}  // namespace tovrin
