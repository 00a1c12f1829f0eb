/*
 * Turns the queue record from JSON text into QueueData and back. Decoding is strict about the URL
 * list and the worker's state, where a fault throws QueueDecodeError, and lenient about the
 * identity, the URL in progress and the series progress, where a malformed part is dropped.
 * Encoding is the inverse, except that it leaves out series entries whose URL is neither waiting
 * nor in progress. Both work on values alone; locking and writing the file are left to the caller.
 */
#include "queue/queue_record.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace tovrin {
namespace {

using json = nlohmann::json;

// A member set to null counts as missing. The result refers into `object`, which must outlive it.
const json& requireMember(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    throw QueueDecodeError(std::string("key not found: \"") + key + "\"");
  }
  return *it;
}

// All three members or nothing: an identity with one part missing or of the wrong type is dropped
// whole. A negative startTime is refused, since it is not an unsigned number.
std::optional<ProcessIdentity> identityFrom(const json& acquired) {
  auto pid = acquired.find("pid");
  auto startTime = acquired.find("startTime");
  auto bootId = acquired.find("bootId");
  if (pid == acquired.end() || !pid->is_number_integer() || startTime == acquired.end() ||
      !startTime->is_number_unsigned() || bootId == acquired.end() || !bootId->is_string()) {
    return std::nullopt;
  }
  return ProcessIdentity{pid->get<std::int64_t>(), startTime->get<std::uint64_t>(),
                         bootId->get<std::string>()};
}

// The worker's URL in progress; a malformed one counts as none, since the
// contents of the "acquired" object are the worker's own business.
void inProgressFrom(const json& acquired, QueueData& data) {
  auto url = acquired.find("inProgress");
  if (url == acquired.end() || !url->is_string()) return;
  data.inProgress = Url::parse(url->get<std::string>());
  auto attempt = acquired.find("inProgressAttempt");
  // A URL without a usable count was started at least once, so it reads as 1. A takeover in
  // queueInit then stores 2, and the next takeover after that gives the URL up.
  data.inProgressAttempt =
      attempt != acquired.end() && attempt->is_number_integer() ? attempt->get<std::int64_t>() : 1;
}

// The series cut short; malformed entries count as none, like the worker's
// own members.
void seriesProgressFrom(const json& root, QueueData& data) {
  auto progress = root.find("seriesProgress");
  if (progress == root.end() || !progress->is_object()) return;
  for (const auto& [urlText, entry] : progress->items()) {
    if (!entry.is_object()) continue;
    auto folder = entry.find("folder");
    auto walkFinished = entry.find("walkFinished");
    if (folder == entry.end() || !folder->is_string()) continue;
    std::optional<Url> folderUrl = Url::parse(folder->get<std::string>());
    // The folder is stored as a file URL, as queueDataEncode writes it; another scheme names no
    // local path.
    if (!folderUrl || folderUrl->scheme() != "file") continue;
    // A missing or non-boolean walkFinished reads as false and keeps the entry, whereas a bad
    // folder drops it.
    data.seriesProgress[urlText] = {folderUrl->filePath(), walkFinished != entry.end() &&
                                                               walkFinished->is_boolean() &&
                                                               walkFinished->get<bool>()};
  }
}

// Whether `urlText` is waiting or in progress in `data`.
bool listed(const QueueData& data, const std::string& urlText) {
  if (data.inProgress && data.inProgress->text() == urlText) return true;
  return std::any_of(data.webImgUrls.begin(), data.webImgUrls.end(),
                     [&](const Url& url) { return url.text() == urlText; });
}

}  // namespace

QueueData queueDataDecode(const std::string& text) {
  json root;
  // Parse errors are translated because storedAtStart and queueRelease salvage on QueueDecodeError
  // alone; the JSON library's own exception would pass them by.
  try {
    root = json::parse(text);
  } catch (const json::parse_error& e) {
    throw QueueDecodeError(std::string("not valid JSON: ") + e.what());
  }
  if (!root.is_object()) throw QueueDecodeError("the record is not a JSON object");

  QueueData data;
  const json& urls = requireMember(root, "webImgUrls");
  if (!urls.is_array()) throw QueueDecodeError("\"webImgUrls\" is not an array");
  for (const json& item : urls) {
    if (!item.is_string()) throw QueueDecodeError("an element of \"webImgUrls\" is not a string");
    auto url = Url::parse(item.get<std::string>());
    // One bad element fails the whole record, so that the text gets salvaged instead of a silently
    // shortened list being written back.
    if (!url) throw QueueDecodeError("not a URL: " + item.get<std::string>());
    data.webImgUrls.push_back(*url);
  }

  const json& worker = requireMember(root, "worker");
  if (!worker.is_object()) throw QueueDecodeError("\"worker\" is not an object");
  bool acquired = worker.contains("acquired");
  bool notAcquired = worker.contains("not_acquired");
  // Equal means both keys or neither. Other keys do not count: {"acquired": {}, "other": 2} gives
  // true and false, and passes.
  if (acquired == notAcquired) {
    throw QueueDecodeError("Invalid number of keys found, expected one.");
  }
  const json& state = worker.at(acquired ? "acquired" : "not_acquired");
  // contains() is also true for a null value, which is refused here.
  if (!state.is_object()) throw QueueDecodeError("the worker state is not an object");
  data.worker = acquired ? QueueData::Worker::acquired : QueueData::Worker::not_acquired;
  if (acquired) {
    data.workerIdentity = identityFrom(state);
    inProgressFrom(state, data);
  }
  seriesProgressFrom(root, data);
  return data;
}

std::string queueDataEncode(const QueueData& data, const JsonEncoder& encoder) {
  // Explicit array and object values keep an empty list as [] and an empty state as {}; a default
  // json would be null, which queueDataDecode rejects.
  json urls = json::array();
  for (const Url& url : data.webImgUrls) urls.push_back(url.text());
  json state = json::object();
  // Identity and URL in progress are written only for an acquired role, so a released record has
  // an empty state even if `data` still carries them.
  if (data.worker == QueueData::Worker::acquired && data.workerIdentity) {
    state["pid"] = data.workerIdentity->pid;
    state["startTime"] = data.workerIdentity->startTime;
    state["bootId"] = data.workerIdentity->bootId;
  }
  if (data.worker == QueueData::Worker::acquired && data.inProgress) {
    state["inProgress"] = data.inProgress->text();
    state["inProgressAttempt"] = data.inProgressAttempt;
  }
  json worker = json::object();
  worker[data.worker == QueueData::Worker::acquired ? "acquired" : "not_acquired"] = state;
  json record{{"webImgUrls", urls}, {"worker", worker}};
  json progress = json::object();
  for (const auto& [urlText, series] : data.seriesProgress) {
    if (!listed(data, urlText)) continue;  // done or dropped: no longer needed
    progress[urlText] = {{"folder", Url::fromFilePath(series.folder, false).text()},
                         {"walkFinished", series.walkFinished}};
  }
  // Left out when empty, so a record without cut-short series has just the two required members.
  if (!progress.empty()) record["seriesProgress"] = progress;
  return encoder.encode(record);
}

}  // namespace tovrin
