// The queue file shared by concurrent runs: one record saying whether a run
// is the worker and which image URLs wait for it. Every change happens under
// the file's exclusive lock, so no URL handed over is lost between runs.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <filesystem>

#include "log/activity_log.h"
#include "platform/bytes.h"
#include "platform/json_encoder.h"
#include "platform/notifier.h"
#include "platform/error.h"
#include "platform/process_identity.h"
#include "platform/url.h"

namespace tovrin {

struct QueueData {
  enum class Worker { acquired, not_acquired };
  Worker worker = Worker::not_acquired;
  std::vector<Url> webImgUrls;
  // Who holds the role, kept inside the "acquired" object; absent in files
  // written by hand or by older versions.
  std::optional<ProcessIdentity> workerIdentity;
};

// Decoding failures of the queue record.
class QueueDecodeError : public Error {
 public:
  using Error::Error;
};

QueueData queueDataDecode(const std::string& text);
std::string queueDataEncode(const QueueData& data, const JsonEncoder& encoder);

class WorkQueue {
 public:
  // Everything the queue needs of the run: its file, the encoder of its
  // record, and where failures are reported.
  WorkQueue(std::filesystem::path queueFile, const JsonEncoder& jsonEncoder,
            const ActivityLog& log, Notifier& notifier)
      : queueFile_(std::move(queueFile)), jsonEncoder_(jsonEncoder), log_(log), notifier_(notifier) {}

  // Registers this run. Returns the work list when this run becomes the
  // worker, nothing when its URLs were handed to the running worker. A
  // worker that no longer runs is replaced. Throws the lock manager's or the
  // encoder's error.
  std::optional<std::vector<Url>> queueInit(const std::vector<Url>& ownUrls);

  // Appends the URLs waiting in the file to `workList` and releases the
  // worker role when the list is then empty. Reports its own failures.
  void queueUpdate(std::vector<Url>& workList);

  // Gives the role up early (the run was asked to stop): `unstarted` go back
  // into the file ahead of the URLs waiting there, for the next run.
  void queueRelease(const std::vector<Url>& unstarted);

 private:
  // Reads the record under the file's lock, writes what `change` makes of
  // it, and reports any failure; a throwing `change` writes nothing.
  void rewriteUnderLock(const std::function<QueueData(const Bytes&)>& change);
  void reportUpdateError(const std::string& description) const;

  std::filesystem::path queueFile_;
  const JsonEncoder& jsonEncoder_;
  const ActivityLog& log_;
  Notifier& notifier_;
};

}  // namespace tovrin
