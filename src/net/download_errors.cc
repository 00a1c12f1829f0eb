#include "net/download_errors.h"

#include <utility>

namespace tovrin {

AnswerError::AnswerError(Case kind, std::int64_t payload)
    : Error("answer case " + std::to_string(static_cast<int>(kind)) + " (" +
            std::to_string(payload) + ")"),
      kind(kind),
      statusCode(payload) {}

TransportError::TransportError(Case kind, std::string detail)
    : Error("transport case " + std::to_string(static_cast<int>(kind)) +
            (detail.empty() ? "" : ": " + detail)),
      kind(kind),
      detail(std::move(detail)) {}

bool TransportError::isRefusedRedirect() const {
  return kind == Case::redirectNotHttp || kind == Case::redirectMalformed ||
         kind == Case::tooManyRedirects;
}

LocalError::LocalError(Case kind, int errnoValue)
    : Error("local case " + std::to_string(static_cast<int>(kind)) + ": " + errnoText(errnoValue)),
      kind(kind),
      errnoValue(errnoValue) {}

}  // namespace tovrin
