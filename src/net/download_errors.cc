#include "net/download_errors.h"

#include <utility>

namespace tovrin {
namespace {

// "(404)". Appended piece by piece: GCC 12 warns falsely of an overlap when
// a literal is added in front of a temporary string.
std::string inParentheses(std::int64_t number) {
  std::string text = "(";
  text += std::to_string(number);
  text += ')';
  return text;
}

}  // namespace

AnswerError::AnswerError(Case kind, std::int64_t payload)
    : Error(kind, inParentheses(payload)), statusCode(payload) {}

TransportError::TransportError(Case kind, std::string detail)
    : Error(kind, Described{errorCaseName(kind) + (detail.empty() ? "" : ": " + detail)}),
      detail(std::move(detail)) {}

bool TransportError::isRefusedRedirect() const {
  return kind == Case::redirectNotHttp || kind == Case::redirectMalformed ||
         kind == Case::tooManyRedirects;
}

LocalError::LocalError(Case kind, int errnoValue)
    : Error(kind, Described{errorCaseName(kind) + (": " + errnoText(errnoValue))}),
      errnoValue(errnoValue) {}

}  // namespace tovrin
