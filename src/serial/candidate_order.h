// The order in which a number's spellings are tried, and how the spelling
// that downloaded moves to the front for the next number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "serial/series_url.h"

namespace tovrin {

class CandidateOrder {
 public:
  enum class LetterCase { upper, lower };

  struct Priority {
    bool zeroPadding;
    std::vector<std::string> exts;
    LetterCase extLetterCase;
    std::optional<std::string> extOriginalOpt;  // the URL's own mixed-case extension
  };

  // The copied number's padding and extension lead; `exts` (the configured
  // list, lower case) follows in its own order.
  CandidateOrder(const SeriesUrl& url, std::vector<std::string> exts);

  const Priority& priority() const { return priority_; }
  // Every spelling of `num`, in the order they are tried.
  std::vector<NewUrlElement> newUrlElementsGenerate(std::int64_t num) const;
  // Puts the padding, extension and letter case of a spelling that
  // downloaded first.
  void newUrlElementPriorityUpdate(const NewUrlElement& found);

 private:
  Priority priority_;
};

}  // namespace tovrin
