/*
 * Gives each ErrorCase a fixed text and builds the exception message from it. The table is read by
 * position, with the enum value as the index, and a check at compile time keeps the two in step,
 * so a look-up needs no search. The texts are not unique: writeFailed and archiveWriteFailed both
 * read "writeFailed", so code that has to tell cases apart must compare the kind and not the
 * message. errnoText stands beside the table and words a system error number instead.
 */
#include "platform/error.h"

#include <cstring>
#include <iterator>
#include <utility>

#include "catalogue/messages.h"

namespace tovrin {
namespace {

using C = ErrorCase;

// Every case with its name, in the enum's order.
constexpr std::pair<ErrorCase, const char*> kNames[] = {
    {C::unacceptableStatusCode, "answer case 0"},
    {C::tryCountLimitExceeded, "answer case 1"},
    {C::invalidHTTPResponse, "answer case 2"},
    {C::emptyBody, "answer case 3"},
    {C::htmlErrorPage, "answer case 4"},
    {C::bodyTooLarge, "answer case 5"},
    {C::retryAfterTooLong, "answer case 6"},
    {C::timedOut, "transport case 0"},
    {C::cannotResolve, "transport case 1"},
    {C::cannotConnect, "transport case 2"},
    {C::tlsVerify, "transport case 3"},
    {C::tlsConnect, "transport case 4"},
    {C::connectionCut, "transport case 5"},
    {C::badEncoding, "transport case 6"},
    {C::redirectNotHttp, "transport case 7"},
    {C::tooManyRedirects, "transport case 8"},
    {C::cannotStart, "transport case 9"},
    {C::interrupted, "transport case 10"},
    {C::other, "transport case 11"},
    {C::redirectMalformed, "transport case 12"},
    {C::spillFailed, "local case 0"},
    {C::outOfMemory, "local case 1"},
    {C::cookiesUnreadable, reason::kCookiesUnreadable},
    {C::noUsableLine, reason::kNoCookieLine},
    {C::siteKeyInvalid, "not a site key"},
    // The log has always shown these names for the codecs' cases.
    {C::notDecodable, "ImgDataFormatConverter.MyError.CGImageSourceCreateWithDataFailure"},
    {C::noFirstImage, "ImgDataFormatConverter.MyError.CGImageSourceCreateImageAtIndexFailure"},
    {C::webpAskedOfOtherEncoder,
     "ImgDataFormatConverter.MyError.imgConvertToData_usingAppleApi_notSupportWebp"},
    {C::encoderSetupFailure, "ImgDataFormatConverter.MyError.CGImageDestinationCreateWithDataFailure"},
    {C::encodeFailure, "ImgDataFormatConverter.MyError.CGImageDestinationFinalizeFailure"},
    {C::normalizeFailure, "ImgDataFormatConverter.MyError.webpEncode_cgImageNormalizeFailure"},
    {C::getFeaturesFailure, "WebpError.getFeaturesFailure"},
    {C::sizeOverLimit, "WebpError.sizeOverLimit"},
    {C::decodeFailure, "WebpError.decodeFailure"},
    {C::decodedImageFailure, "WebpError.decodedImageFailure"},
    {C::encodeImageNoData, "WebpError.encodeImageNoData"},
    {C::validateConfigFailure, "WebpError.validateConfigFailure"},
    {C::pictureSetupFailure, "WebpError.pictureSetupFailure"},
    {C::webpEncodeFailure, "WebpError.encodeFailure"},
    {C::iccProfileMuxFailure, "WebpError.iccProfileMuxFailure"},
    {C::conversionReported, "conversion failed"},
    {C::workerEnded, reason::kWorkerEnded},
    {C::workerTimeLimit, reason::kWorkerTimeLimit},
    {C::workerStopped, reason::kWorkerStopped},
    {C::workerStartFailure, reason::kWorkerStartFailure},
    {C::workerBrokenReply, reason::kWorkerBrokeProtocol},
    {C::socketPairFailure, "WorkerProcessError.socketPairFailure"},
    {C::forkFailure, "WorkerProcessError.forkFailure"},
    {C::noNewPrivsFailure, "SandboxError.noNewPrivsFailure"},
    {C::addressSpaceLimitFailure, "SandboxError.addressSpaceLimitFailure"},
    {C::landlockFailure, "SandboxError.landlockFailure"},
    {C::seccompFailure, "SandboxError.seccompFailure"},
    {C::capabilityFailure, "SandboxError.capabilityFailure"},
    {C::limitFailure, "SandboxError.limitFailure"},
    {C::notJson, "not JSON"},
    {C::keyMissing, "key missing"},
    {C::typeMismatch, "wrong type"},
    {C::directoryNotUrl, "not a URL"},
    {C::invalidValue, "invalid value"},
    {C::open_failed, reason::kTempFileOpen},
    {C::write_failed, reason::kTempFileWrite},
    {C::link_failed, reason::kTempFileLink},
    {C::noClipboardTool, "no clipboard tool: neither wl-paste (wl-clipboard) nor xclip can be started"},
    {C::trashFailed, "trash failed"},
    {C::datePatternInvalid, "bad date pattern:"},
    {C::noGregorianCalendar, "no Gregorian calendar"},
    {C::jsonEncodeFailed, "JSON encoding failed:"},
    {C::traceFileNotCreated, "traceFileNotCreated"},
    {C::profileFileUnreadable, "profile file unreadable"},
    {C::notSqlite, "not SQLite"},
    {C::sqliteCorrupt, "SQLite database corrupt"},
    {C::unknownBrowser, reason::kUnknownBrowser},
    {C::noProfile, reason::kNoProfile},
    {C::noDatabase, reason::kNoCookieDatabase},
    {C::unreadable, reason::kCookieDatabaseUnreadable},
    {C::corrupt, reason::kCookieDatabaseCorrupt},
    {C::queueRecordInvalid, "queue record invalid"},
    {C::fileDescriptorOpenError, "fileDescriptorOpenError"},
    {C::flock_onFailure, "flock_onFailure"},
    {C::flock_waitStopped, "flock_waitStopped"},
    {C::fd_read_lseekError, "fd_read_lseekError"},
    {C::fd_read_fstatError, "fd_read_fstatError"},
    {C::fd_read_readFuncError, "fd_read_readFuncError"},
    {C::fd_read_byteNotGood, "fd_read_byteNotGood"},
    {C::fd_write_lseekError, "fd_write_lseekError"},
    {C::fd_write_ftruncateError, "fd_write_ftruncateError"},
    {C::fd_write_writeFuncError, "fd_write_writeFuncError"},
    {C::fd_write_writeFuncNotProcess, "fd_write_writeFuncNotProcess"},
    {C::fd_write_fallocateError, "fd_write_fallocateError"},
    {C::fd_write_fsyncError, "fd_write_fsyncError"},
    {C::openError, "liveness lock openError"},
    {C::lockError, "liveness lock lockError"},
    {C::setupFailed, "setupFailed"},
    {C::writeFailed, "writeFailed"},
    {C::readFailed, "readFailed"},
    {C::pageUnreadable, "pageUnreadable"},
    {C::pageChanged, "pageChanged"},
    {C::archiveWriteFailed, "writeFailed"},
    {C::checkFailed, "checkFailed"},
    {C::nameFailed, "nameFailed"},
    {C::argUrl_numToInt_failed, "argUrl_numToInt_failed"},
    {C::argUrl_numMax_over, "argUrl_numMax_over"},
    {C::seriesFileOpenError, "openError"},
    {C::readError, "readError"},
    {C::noFreeName, "noFreeName"},
};

// Compares each row's case with its position. If rows 0 and 1 were swapped, row 0 would hold a
// case with the value 1 and the result would be false. A row left out in the middle is found the
// same way, because the rows after it move up by one.
constexpr bool inEnumOrder() {
  for (size_t i = 0; i < std::size(kNames); ++i) {
    if (static_cast<size_t>(kNames[i].first) != i) return false;
  }
  // The loop alone would accept a table that stops early, so the length is compared with the
  // enum's last value plus one. The end is known only by the name noFreeName: a case added after
  // it has to take its place here, or its missing row goes unnoticed.
  return static_cast<size_t>(ErrorCase::noFreeName) + 1 == std::size(kNames);
}
// Stops the build on a mismatch, since at run time a shifted table would quietly give the wrong
// text.
static_assert(inEnumOrder(), "kNames lists every case once, in the enum's order");

}  // namespace

// There is no range check, so `kind` has to be a declared case. For example, timedOut follows the
// seven answer cases, has the value 7 and gives "transport case 0". The text is constant and is
// not the caller's to free.
const char* errorCaseName(ErrorCase kind) { return kNames[static_cast<size_t>(kind)].second; }

// Without a detail the message is the bare case text; with one, a space joins them, so
// datePatternInvalid with the detail "abc" reads "bad date pattern: abc". The inner parentheses
// make a std::string first, because two C strings cannot be added. The kind is kept as well, so a
// handler can branch without reading the message.
Error::Error(ErrorCase kind, const std::string& detail)
    : std::runtime_error(detail.empty() ? std::string(errorCaseName(kind))
                                        : errorCaseName(kind) + (" " + detail)),
      kind(kind) {}

// Joins the symbolic name with the system's description: ENOENT gives "ENOENT (No such file or
// directory)" in an English locale. The number comes in as a value, so calls made in here that
// change errno do not affect the result.
std::string errnoText(int err) {
  // A GNU extension that returns null for a number it does not know. Unlike strerror's text, the
  // name is not translated.
  const char* name = strerrorname_np(err);
  // Keeps the number readable when there is no name: 9999 starts as "errno 9999", and the
  // description follows in parentheses as for a known error.
  std::string text = name ? name : "errno " + std::to_string(err);
  return text + " (" + std::strerror(err) + ")";
}

}  // namespace tovrin
