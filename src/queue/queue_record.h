// The queue file's record and its JSON text: which run is the worker, the
// URL it works on, the image URLs waiting, and the series cut short.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "address/url.h"
#include "json/json_encoder.h"
#include "platform/error.h"
#include "platform/process_identity.h"

namespace tovrin {

// Where the series of a URL that was cut short stands: its folder, and
// whether its walk over the numbers had ended (only the conversion is left).
struct QueuedSeries {
  std::filesystem::path folder;
  bool walkFinished = false;
  bool operator==(const QueuedSeries&) const = default;
};

struct QueueData {
  enum class Worker { acquired, not_acquired };
  Worker worker = Worker::not_acquired;
  std::vector<Url> webImgUrls;
  // Who holds the role, kept inside the "acquired" object; absent in files
  // written by hand or by older versions. Its process ID goes to the log and
  // to --queue; where the filesystem has no liveness locks, whether that
  // process still runs decides whether the worker lives (see worker_lease.h).
  std::optional<ProcessIdentity> workerIdentity;
  // The URL the worker works on ("inProgress" in the "acquired" object), and
  // how many workers in a row have started it ("inProgressAttempt").
  std::optional<Url> inProgress;
  std::int64_t inProgressAttempt = 0;
  // The series cut short, by URL text, for the URLs in progress or waiting
  // (top-level "seriesProgress": readers of the plain record pass over it,
  // and a URL without an entry starts a new folder).
  std::map<std::string, QueuedSeries> seriesProgress;
};

// Decoding failures of the queue record.
class QueueDecodeError : public Error {
 public:
  explicit QueueDecodeError(const std::string& description)
      : Error(ErrorCase::queueRecordInvalid, Described{description}) {}
};

// Throws QueueDecodeError for text that is not a queue record. Malformed
// members of the "acquired" object or of "seriesProgress" count as absent:
// they are the worker's own business.
QueueData queueDataDecode(const std::string& text);
// Keeps the series progress only of the URLs still in progress or waiting.
// Throws the encoder's Error.
std::string queueDataEncode(const QueueData& data, const JsonEncoder& encoder);

}  // namespace tovrin
