#include "queue/work_queue.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <ctime>

#include <nlohmann/json.hpp>

#include "fileio/locked_file.h"
#include "queue/queue_salvage.h"

namespace tovrin {
namespace {

using json = nlohmann::json;

const json& requireMember(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    throw QueueDecodeError(std::string("key not found: \"") + key + "\"");
  }
  return *it;
}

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
  data.inProgressAttempt =
      attempt != acquired.end() && attempt->is_number_integer() ? attempt->get<std::int64_t>() : 1;
}

Bytes encodeBytes(const QueueData& data, const JsonEncoder& encoder) {
  return toBytes(queueDataEncode(data, encoder));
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
    if (!folderUrl || folderUrl->scheme() != "file") continue;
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
    if (!url) throw QueueDecodeError("not a URL: " + item.get<std::string>());
    data.webImgUrls.push_back(*url);
  }

  const json& worker = requireMember(root, "worker");
  if (!worker.is_object()) throw QueueDecodeError("\"worker\" is not an object");
  bool acquired = worker.contains("acquired");
  bool notAcquired = worker.contains("not_acquired");
  if (acquired == notAcquired) {
    throw QueueDecodeError("Invalid number of keys found, expected one.");
  }
  const json& state = worker.at(acquired ? "acquired" : "not_acquired");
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
  json urls = json::array();
  for (const Url& url : data.webImgUrls) urls.push_back(url.text());
  json state = json::object();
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
  if (!progress.empty()) record["seriesProgress"] = progress;
  return encoder.encode(record);
}

namespace {

// The attempt at which a URL whose workers kept dying is given up.
constexpr std::int64_t kAttemptsBeforeAbandon = 2;

// Whether the worker named in `stored` has ended. The liveness lock decides:
// free means ended, and `lock` then holds it for this run. Where the
// filesystem has no such locks, the recorded identity is checked instead.
bool workerEnded(const std::filesystem::path& queueFile, const QueueData& stored,
                 std::optional<LivenessLock>& lock) {
  try {
    lock = LivenessLock::tryTake(queueFile);
    return lock.has_value();
  } catch (const LivenessLockError&) {
    return stored.worker == QueueData::Worker::not_acquired ||
           (stored.workerIdentity && !isRunning(*stored.workerIdentity));
  }
}

std::string tookOverMessage(const QueueData& stored) {
  return "作業中の実行が終了していたため作業を引き継いだ。：プロセスID " +
         (stored.workerIdentity ? std::to_string(stored.workerIdentity->pid) : "不明");
}

}  // namespace

std::vector<Url> WorkQueue::salvage(const Bytes& bytes) const {
  std::string keptAs;
  try {
    keptAs = queueKeepAside(queueFile_, bytes, std::time(nullptr)).string();
  } catch (const Error& e) {
    keptAs = e.description();
  }
  std::vector<Url> urls = queueSalvagedUrls(toString(bytes));
  log_.log_addMessage(LogCategory::unexpected,
                      "待機物ファイルが読めないため別名で残した。：" + keptAs + "：URL " +
                          std::to_string(urls.size()) + "件を待機に戻した。",
                      false);
  return urls;
}

// Reads the record at the start of a run. An empty file holds no record; a
// text that does not decode is salvaged, its URLs waiting with no worker.
QueueData WorkQueue::storedAtStart(const LockedFile& file) const {
  if (file.created()) return {};
  Bytes bytes = file.read();
  if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t c) { return std::isspace(c); })) {
    return {};
  }
  try {
    return queueDataDecode(toString(bytes));
  } catch (const QueueDecodeError&) {
    QueueData stored;
    stored.webImgUrls = salvage(bytes);
    return stored;
  }
}

bool WorkQueue::queueInit(const std::vector<Url>& ownUrls) {
  std::optional<LockedFile> file =
      LockedFile::open(queueFile_, LockedFile::Mode::readWrite, stopWaiting_);
  QueueData stored = storedAtStart(*file);
  std::optional<LivenessLock> lock;
  const bool becomeWorker = workerEnded(queueFile_, stored, lock);
  const bool tookOver = becomeWorker && stored.worker == QueueData::Worker::acquired;

  QueueData next;
  next.worker = QueueData::Worker::acquired;
  next.seriesProgress = stored.seriesProgress;
  std::optional<Url> abandoned;
  if (becomeWorker) {
    next.workerIdentity = currentProcessIdentity();
    if (tookOver && stored.inProgress) {
      if (stored.inProgressAttempt >= kAttemptsBeforeAbandon) {
        abandoned = stored.inProgress;
      } else {
        next.inProgress = stored.inProgress;
        next.inProgressAttempt = std::max<std::int64_t>(stored.inProgressAttempt, 1) + 1;
      }
    }
    // An own URL that is in progress or waiting already is that same work
    // (copied again after its run was cut short): it is done once, where
    // it stands.
    for (const Url& url : ownUrls) {
      const bool queued = next.inProgress == url ||
                          std::find(stored.webImgUrls.begin(), stored.webImgUrls.end(), url) !=
                              stored.webImgUrls.end();
      if (!queued) next.webImgUrls.push_back(url);
    }
    next.webImgUrls.insert(next.webImgUrls.end(), stored.webImgUrls.begin(),
                           stored.webImgUrls.end());
  } else {
    next = stored;
    next.worker = QueueData::Worker::acquired;
    next.webImgUrls.insert(next.webImgUrls.end(), ownUrls.begin(), ownUrls.end());
  }
  file->replace(encodeBytes(next, jsonEncoder_), ' ');
  file->sync();
  file.reset();  // the lock goes before anything is logged

  if (!becomeWorker) return false;
  liveness_ = std::move(lock);
  resumed_ = next.inProgress;
  waiting_ = next.webImgUrls;
  seriesProgress_ = next.seriesProgress;
  if (tookOver) log_.log_addMessage(LogCategory::status, tookOverMessage(stored), false);
  if (abandoned) {
    log_.log_addMessage(LogCategory::unexpected,
                        "作業中の実行が二度続けて終了したURLのため破棄した。：" + abandoned->text(),
                        false);
  }
  return true;
}

std::vector<Url> WorkQueue::notYetTaken(std::vector<Url> stored) const {
  stored.erase(stored.begin(),
               stored.begin() + static_cast<std::ptrdiff_t>(std::min(takenUnrecorded_, stored.size())));
  return stored;
}

QueueTake WorkQueue::takeWaiting(const std::function<bool(const Url&)>& passOver) {
  QueueTake take;
  size_t next = 0;
  for (; next < waiting_.size(); ++next) {
    if (passOver && passOver(waiting_[next])) {
      take.passedOver.push_back(waiting_[next]);
      continue;
    }
    take.url = waiting_[next++];
    auto series = seriesProgress_.find(take.url->text());
    if (series != seriesProgress_.end()) take.series = series->second;
    break;
  }
  waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(next));
  return take;
}

QueueTake WorkQueue::queueNext(const std::function<bool(const Url&)>& passOver) {
  if (resumed_) {
    QueueTake take;
    take.url = std::exchange(resumed_, std::nullopt);
    auto series = seriesProgress_.find(take.url->text());
    if (series != seriesProgress_.end()) take.series = series->second;
    current_ = take.url;
    return take;
  }
  QueueTake take;
  bool readable = false;
  const bool written = rewriteUnderLock([&](const Bytes& bytes) {
    QueueData stored = queueDataDecode(toString(bytes));  // a failure takes nothing
    readable = true;
    std::vector<Url> copy = std::exchange(waiting_, notYetTaken(std::move(stored.webImgUrls)));
    if (copyOnly_) {
      // The file was rewritten meanwhile (salvaged by another run): what
      // only this worker's copy still holds waits too.
      for (Url& url : copy) {
        if (std::find(waiting_.begin(), waiting_.end(), url) == waiting_.end()) {
          waiting_.push_back(std::move(url));
        }
      }
    }
    seriesProgress_ = std::move(stored.seriesProgress);
    take = takeWaiting(passOver);
    QueueData next;
    next.webImgUrls = waiting_;
    next.seriesProgress = seriesProgress_;
    if (!take.url) {
      // Released under the file's lock: a run that reads "not_acquired"
      // must find the liveness lock free.
      next.worker = QueueData::Worker::not_acquired;
      if (liveness_) liveness_->release();
      return next;
    }
    next.worker = QueueData::Worker::acquired;
    next.workerIdentity = currentProcessIdentity();
    next.inProgress = take.url;
    next.inProgressAttempt = 1;
    return next;
  });
  copyOnly_ = !readable;
  if (!readable) {
    // Reported already; the worker goes on with its own copy, and leaves the
    // file as it is for the next run to salvage.
    take = takeWaiting(passOver);
    if (!take.url && liveness_) liveness_->release();
  } else if (written) {
    takenUnrecorded_ = 0;
  } else {
    // The URLs stay at the front of the file; the next update removes them.
    takenUnrecorded_ += take.passedOver.size() + (take.url ? 1 : 0);
  }
  current_ = take.url;
  return take;
}

void WorkQueue::queueSeriesProgress(const QueuedSeries& series) {
  if (!current_) return;
  seriesProgress_[current_->text()] = series;
  rewriteUnderLock([&](const Bytes& bytes) {
    QueueData next = queueDataDecode(toString(bytes));
    next.seriesProgress[current_->text()] = series;
    return next;
  });
}

void WorkQueue::queueRelease(bool unfinished) {
  rewriteUnderLock([&](const Bytes& bytes) {
    QueueData next;
    next.worker = QueueData::Worker::not_acquired;
    try {
      QueueData stored = queueDataDecode(toString(bytes));
      next.webImgUrls = notYetTaken(std::move(stored.webImgUrls));
      next.seriesProgress = std::move(stored.seriesProgress);
    } catch (const QueueDecodeError&) {
      // The worker's own copy, and whatever else the damaged text still holds.
      next.webImgUrls = waiting_;
      next.seriesProgress = seriesProgress_;
      for (const Url& url : salvage(bytes)) {
        if (std::find(next.webImgUrls.begin(), next.webImgUrls.end(), url) ==
            next.webImgUrls.end()) {
          next.webImgUrls.push_back(url);
        }
      }
    }
    if (resumed_) next.webImgUrls.insert(next.webImgUrls.begin(), *resumed_);
    if (unfinished && current_) next.webImgUrls.insert(next.webImgUrls.begin(), *current_);
    if (current_ && !unfinished) next.seriesProgress.erase(current_->text());
    if (liveness_) liveness_->release();
    return next;
  });
}

bool WorkQueue::rewriteUnderLock(const std::function<QueueData(const Bytes&)>& change) {
  std::optional<std::string> failure;
  try {
    LockedFile file = LockedFile::open(queueFile_, LockedFile::Mode::readWrite);
    QueueData next = change(file.read());
    file.replace(encodeBytes(next, jsonEncoder_), ' ');
    file.sync();
  } catch (const Error& e) {
    failure = e.description();
  }
  // Reported once the lock is gone.
  if (failure) reportUpdateError(*failure);
  return !failure;
}

void WorkQueue::reportUpdateError(const std::string& description) const {
  notifier_.notificationOpen("待機物ファイルを更新中にエラーを生じた。\n" + description);
  log_.log_addMessage(LogCategory::unexpected,
                      "待機物ファイルを更新中にエラーを生じた。：" + description, false);
}

}  // namespace tovrin
