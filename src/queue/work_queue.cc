#include "queue/work_queue.h"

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
  if (acquired) data.workerIdentity = identityFrom(state);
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
  json worker = json::object();
  worker[data.worker == QueueData::Worker::acquired ? "acquired" : "not_acquired"] = state;
  return encoder.encode(json{{"webImgUrls", urls}, {"worker", worker}});
}

std::optional<std::vector<Url>> WorkQueue::queueInit(const std::vector<Url>& ownUrls) {
  auto file = FdFlockManager::openWithFlock(queueFile_);
  QueueData stored;
  bool tookOverFromDeadWorker = false;
  try {
    if (!file.fileCreated) {
      Bytes bytes = FdFlockManager::readFd(file.fd);
      try {
        stored = queueDataDecode(toString(bytes));
      } catch (const QueueDecodeError&) {
        stored = QueueData{};  // an unreadable record counts as no worker
      }
    }
    if (stored.worker == QueueData::Worker::acquired && stored.workerIdentity &&
        !isRunning(*stored.workerIdentity)) {
      stored.worker = QueueData::Worker::not_acquired;
      tookOverFromDeadWorker = true;
    }

    std::optional<std::vector<Url>> workList;
    QueueData next;
    next.worker = QueueData::Worker::acquired;
    if (stored.worker == QueueData::Worker::not_acquired) {
      workList = ownUrls;
      workList->insert(workList->end(), stored.webImgUrls.begin(), stored.webImgUrls.end());
      next.workerIdentity = currentProcessIdentity();
    } else {
      next.workerIdentity = stored.workerIdentity;
      next.webImgUrls = stored.webImgUrls;
      next.webImgUrls.insert(next.webImgUrls.end(), ownUrls.begin(), ownUrls.end());
    }
    FdFlockManager::writeFd(file.fd, encodeBytes(next, jsonEncoder_), false);
    file.unLockAndclose();

    if (tookOverFromDeadWorker) {
      log_.log_addMessage(
          LogCategory::status,
          "作業中の実行が終了していたため作業を引き継いだ。：プロセスID " +
              std::to_string(stored.workerIdentity->pid),
          false);
    }
    return workList;
  } catch (...) {
    file.unLockAndclose();
    throw;
  }
}

void WorkQueue::queueUpdate(std::vector<Url>& workList) {
  rewriteUnderLock([&](const Bytes& bytes) {
    QueueData stored = queueDataDecode(toString(bytes));  // a failure merges nothing
    workList.insert(workList.end(), stored.webImgUrls.begin(), stored.webImgUrls.end());
    QueueData next = stored;
    next.webImgUrls.clear();
    if (workList.empty()) {
      next.worker = QueueData::Worker::not_acquired;
      next.workerIdentity.reset();
    }
    return next;
  });
}

void WorkQueue::queueRelease(const std::vector<Url>& unstarted) {
  rewriteUnderLock([&](const Bytes& bytes) {
    QueueData stored;
    try {
      stored = queueDataDecode(toString(bytes));
    } catch (const QueueDecodeError&) {
      // Nothing readable waits there; the unstarted URLs alone go back.
    }
    QueueData next;
    next.worker = QueueData::Worker::not_acquired;
    next.webImgUrls = unstarted;
    next.webImgUrls.insert(next.webImgUrls.end(), stored.webImgUrls.begin(),
                           stored.webImgUrls.end());
    return next;
  });
}

void WorkQueue::rewriteUnderLock(const std::function<QueueData(const Bytes&)>& change) {
  FdFlockManager::FdFlockOpenResult file;
  try {
    file = FdFlockManager::openWithFlock(queueFile_);
  } catch (const Error& e) {
    reportUpdateError(e.description());
    return;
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
}

void WorkQueue::reportUpdateError(const std::string& description) const {
  notifier_.notificationOpen("待機物ファイルを更新中にエラーを生じた。\n" + description);
  log_.log_addMessage(LogCategory::unexpected,
                          "待機物ファイルを更新中にエラーを生じた。：" + description, false);
}

}  // namespace tovrin
