/*
 * Tests the record's decoding and encoding on text alone, without a queue file. They cover the
 * choice between the two worker states, the tolerance for unknown or malformed members, and a
 * round trip of the URL in progress.
 */
#include "queue/queue_record.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tovrin {
namespace {

// Dereferences the parse result unchecked, so `text` must be a valid URL.
Url url(const std::string& text) { return *Url::parse(text); }

TEST(QueueRecord, DecodingNamesAWorkerObjectWithBothOrNeitherState) {
  // Two state keys, then none: both make the two presence flags equal.
  for (const char* worker : {R"({"acquired": {}, "not_acquired": {}})", R"({"other": {}})"}) {
    try {
      queueDataDecode(std::string(R"({"webImgUrls": [], "worker": )") + worker + "}");
      ADD_FAILURE() << "decoded " << worker;
    } catch (const QueueDecodeError& e) {
      EXPECT_EQ(e.description(), "Invalid number of keys found, expected one.");
    }
  }
}

TEST(QueueRecord, DecodingIgnoresUnknownMembersAndTheStateContents) {
  // The number 3 as inProgress is malformed but must not fail the record.
  QueueData data = queueDataDecode(
      R"({"extra": 1, "webImgUrls": ["https://host/a/1.jpg"],
          "worker": {"acquired": {"note": "hand-made", "inProgress": 3}, "other": 2}})");
  EXPECT_EQ(data.worker, QueueData::Worker::acquired);
  EXPECT_EQ(data.webImgUrls, std::vector<Url>{url("https://host/a/1.jpg")});
  EXPECT_FALSE(data.workerIdentity);
  EXPECT_FALSE(data.inProgress);
}

TEST(QueueRecord, InProgressUrlRoundTripsInsideTheAcquiredObject) {
  const Url inProgress = url("https://host/a/img001.jpg");
  const std::vector<Url> waiting = {url("https://host/c/x9.gif")};
  // The attempt is 2 because a lost count would decode as 1 and go unnoticed with that value.
  QueueData data{QueueData::Worker::acquired, waiting, currentProcessIdentity(), inProgress, 2};
  std::string text = queueDataEncode(data, JsonEncoder());
  auto json = nlohmann::json::parse(text);
  // Looks at the raw JSON, since a round trip alone would also pass if both directions used
  // another place.
  EXPECT_EQ(json["worker"]["acquired"]["inProgress"], inProgress.text());
  QueueData decoded = queueDataDecode(text);
  EXPECT_EQ(decoded.inProgress, inProgress);
  EXPECT_EQ(decoded.inProgressAttempt, 2);
  EXPECT_EQ(decoded.webImgUrls, waiting);
}

}  // namespace
}  // namespace tovrin
