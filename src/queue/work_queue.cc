#include "queue/work_queue.h"

#include <algorithm>
#include <cstddef>

#include <nlohmann/json.hpp>

#include "fileio/fd_flock_manager.h"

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
  return encoder.encode(json{{"webImgUrls", urls}, {"worker", worker}});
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
  } catch (const LivenessLock::MyError&) {
    return stored.worker == QueueData::Worker::not_acquired ||
           (stored.workerIdentity && !isRunning(*stored.workerIdentity));
  }
}

std::string tookOverMessage(const QueueData& stored) {
  return "作業中の実行が終了していたため作業を引き継いだ。：プロセスID " +
         (stored.workerIdentity ? std::to_string(stored.workerIdentity->pid) : "不明");
}

}  // namespace

bool WorkQueue::queueInit(const std::vector<Url>& ownUrls) {
  auto file = FdFlockManager::openWithFlock(queueFile_);
  QueueData stored;
  std::optional<LivenessLock> lock;
  try {
    if (!file.fileCreated) {
      Bytes bytes = FdFlockManager::readFd(file.fd);
      try {
        stored = queueDataDecode(toString(bytes));
      } catch (const QueueDecodeError&) {
        stored = QueueData{};  // an unreadable record counts as no worker
      }
    }
    const bool becomeWorker = workerEnded(queueFile_, stored, lock);
    const bool tookOver = becomeWorker && stored.worker == QueueData::Worker::acquired;

    QueueData next;
    next.worker = QueueData::Worker::acquired;
    std::optional<Url> abandoned;
    if (becomeWorker) {
      next.workerIdentity = currentProcessIdentity();
      next.webImgUrls = ownUrls;
      next.webImgUrls.insert(next.webImgUrls.end(), stored.webImgUrls.begin(),
                             stored.webImgUrls.end());
      if (tookOver && stored.inProgress) {
        if (stored.inProgressAttempt >= kAttemptsBeforeAbandon) {
          abandoned = stored.inProgress;
        } else {
          next.inProgress = stored.inProgress;
          next.inProgressAttempt = std::max<std::int64_t>(stored.inProgressAttempt, 1) + 1;
        }
      }
    } else {
      next = stored;
      next.worker = QueueData::Worker::acquired;
      next.webImgUrls.insert(next.webImgUrls.end(), ownUrls.begin(), ownUrls.end());
    }
    FdFlockManager::writeFd(file.fd, encodeBytes(next, jsonEncoder_), false);
    file.unLockAndclose();

    if (!becomeWorker) return false;
    liveness_ = std::move(lock);
    resumed_ = next.inProgress;
    if (tookOver) log_.log_addMessage(LogCategory::status, tookOverMessage(stored), false);
    if (abandoned) {
      log_.log_addMessage(LogCategory::unexpected,
                          "作業中の実行が二度続けて終了したURLのため破棄した。：" +
                              abandoned->text(),
                          false);
    }
    return true;
  } catch (...) {
    file.unLockAndclose();
    throw;
  }
}

std::vector<Url> WorkQueue::notYetTaken(std::vector<Url> stored) const {
  stored.erase(stored.begin(),
               stored.begin() + static_cast<std::ptrdiff_t>(std::min(takenUnrecorded_, stored.size())));
  return stored;
}

std::optional<Url> WorkQueue::queueNext() {
  if (resumed_) {
    current_ = std::exchange(resumed_, std::nullopt);
    return current_;
  }
  std::optional<Url> taken;
  bool readable = false;
  const bool written = rewriteUnderLock([&](const Bytes& bytes) {
    QueueData stored = queueDataDecode(toString(bytes));  // a failure takes nothing
    readable = true;
    QueueData next;
    next.webImgUrls = notYetTaken(std::move(stored.webImgUrls));
    if (next.webImgUrls.empty()) {
      // Released under the file's lock: a run that reads "not_acquired"
      // must find the liveness lock free.
      next.worker = QueueData::Worker::not_acquired;
      if (liveness_) liveness_->release();
      return next;
    }
    taken = next.webImgUrls.front();
    next.webImgUrls.erase(next.webImgUrls.begin());
    next.worker = QueueData::Worker::acquired;
    next.workerIdentity = currentProcessIdentity();
    next.inProgress = taken;
    next.inProgressAttempt = 1;
    return next;
  });
  if (written) {
    takenUnrecorded_ = 0;
  } else if (taken) {
    // The URL stays at the front of the file; the next update removes it.
    ++takenUnrecorded_;
  }
  current_ = readable ? taken : std::nullopt;
  return current_;
}

void WorkQueue::queueRelease(bool unfinished) {
  rewriteUnderLock([&](const Bytes& bytes) {
    QueueData next;
    next.worker = QueueData::Worker::not_acquired;
    try {
      next.webImgUrls = notYetTaken(queueDataDecode(toString(bytes)).webImgUrls);
    } catch (const QueueDecodeError&) {
      // Nothing readable waits there.
    }
    if (resumed_) next.webImgUrls.insert(next.webImgUrls.begin(), *resumed_);
    if (unfinished && current_) next.webImgUrls.insert(next.webImgUrls.begin(), *current_);
    if (liveness_) liveness_->release();
    return next;
  });
}

bool WorkQueue::rewriteUnderLock(const std::function<QueueData(const Bytes&)>& change) {
  FdFlockManager::FdFlockOpenResult file;
  try {
    file = FdFlockManager::openWithFlock(queueFile_);
  } catch (const Error& e) {
    reportUpdateError(e.description());
    return false;
  }
  std::optional<std::string> failure;
  try {
    QueueData next = change(FdFlockManager::readFd(file.fd));
    FdFlockManager::writeFd(file.fd, encodeBytes(next, jsonEncoder_), false);
  } catch (const Error& e) {
    failure = e.description();
  }
  file.unLockAndclose();
  if (failure) reportUpdateError(*failure);
  return !failure;
}

void WorkQueue::reportUpdateError(const std::string& description) const {
  notifier_.notificationOpen("待機物ファイルを更新中にエラーを生じた。\n" + description);
  log_.log_addMessage(LogCategory::unexpected,
                          "待機物ファイルを更新中にエラーを生じた。：" + description, false);
}

}  // namespace tovrin
