// Base of every component error: a case, its payload, and a short
// description for log records and notifications.
#pragma once

#include <stdexcept>
#include <string>

namespace tovrin {

// Every case an error of this program can carry, grouped by where it
// arises. Each has one name (errorCaseName), the words its description
// starts with; the descriptions reach logs and notifications, so a name
// never changes.
enum class ErrorCase {
  // A server's answer that is not the image asked for (AnswerError).
  unacceptableStatusCode,
  tryCountLimitExceeded,
  invalidHTTPResponse,
  emptyBody,
  htmlErrorPage,
  bodyTooLarge,
  retryAfterTooLong,
  // A failure below HTTP (TransportError).
  timedOut,
  cannotResolve,
  cannotConnect,
  tlsVerify,
  tlsConnect,
  connectionCut,
  badEncoding,
  redirectNotHttp,
  tooManyRedirects,
  cannotStart,
  interrupted,
  other,
  redirectMalformed,
  // A body this machine cannot hold (LocalError).
  spillFailed,
  outOfMemory,
  // The cookies file.
  cookiesUnreadable,
  noUsableLine,
  // An extra header's site key that does not parse.
  siteKeyInvalid,
  // The JPEG, PNG and GIF codecs and the RGBA normalisation.
  notDecodable,
  noFirstImage,
  webpAskedOfOtherEncoder,
  encoderSetupFailure,
  encodeFailure,
  normalizeFailure,
  // libwebp's steps.
  getFeaturesFailure,
  sizeOverLimit,
  decodeFailure,
  decodedImageFailure,
  encodeImageNoData,
  validateConfigFailure,
  pictureSetupFailure,
  webpEncodeFailure,
  iccProfileMuxFailure,
  // A conversion failure carried out of a worker, described as it was there.
  conversionReported,
  // A conversion worker that could not finish its picture.
  workerEnded,
  workerTimeLimit,
  workerStopped,
  workerStartFailure,
  workerBrokenReply,
  // A worker process's start and its lock-down.
  socketPairFailure,
  forkFailure,
  noNewPrivsFailure,
  addressSpaceLimitFailure,
  landlockFailure,
  seccompFailure,
  capabilityFailure,
  limitFailure,
  // The configuration file (ConfigDecodeError).
  notJson,
  keyMissing,
  typeMismatch,
  directoryNotUrl,
  invalidValue,
  // A temporary file (TempFile::IoError).
  open_failed,
  write_failed,
  link_failed,
  // The clipboard (ClipboardError).
  noClipboardTool,
  // The Trash.
  trashFailed,
  // A date pattern or calendar ICU refuses.
  datePatternInvalid,
  noGregorianCalendar,
  // JSON the program writes.
  jsonEncodeFailed,
  // The --trace file.
  traceFileNotCreated,
  // A browser's files (ProfileFileError, SqliteImageError, BrowserCookiesError).
  profileFileUnreadable,
  notSqlite,
  sqliteCorrupt,
  unknownBrowser,
  noProfile,
  noDatabase,
  unreadable,
  corrupt,
  // The queue file's record (QueueDecodeError).
  queueRecordInvalid,
  // A locked file (LockedFileError).
  fileDescriptorOpenError,
  flock_onFailure,
  flock_waitStopped,
  fd_read_lseekError,
  fd_read_fstatError,
  fd_read_readFuncError,
  fd_read_byteNotGood,
  fd_write_lseekError,
  fd_write_ftruncateError,
  fd_write_writeFuncError,
  fd_write_writeFuncNotProcess,
  fd_write_fallocateError,
  fd_write_fsyncError,
  // The working run's lock (LivenessLockError).
  openError,
  lockError,
  // ZIP archives (StoredZipError).
  setupFailed,
  writeFailed,
  readFailed,
  // A series' archive.
  pageUnreadable,
  pageChanged,
  archiveWriteFailed,
  checkFailed,
  nameFailed,
  // A series' address (SeriesUrlError).
  argUrl_numToInt_failed,
  argUrl_numMax_over,
  // A series' files (SeriesFileError).
  seriesFileOpenError,
  readError,
  noFreeName,
};

// The name of `kind`, as descriptions show it.
const char* errorCaseName(ErrorCase kind);

class Error : public std::runtime_error {
 public:
  // A description laid out by the error itself, not led by its case's name.
  struct Described {
    std::string text;
  };

  // Described as the case's name, then `detail` after a space when there is one.
  explicit Error(ErrorCase kind, const std::string& detail = "");
  Error(ErrorCase kind, const Described& description)
      : std::runtime_error(description.text), kind(kind) {}

  std::string description() const { return what(); }

  ErrorCase kind;
};

// "ENOENT (No such file or directory)" style text for an errno value.
std::string errnoText(int err);

}  // namespace tovrin
