#include "net/request_policy.h"

#include <utility>

#include "net/download_errors.h"

namespace tovrin {
namespace {

constexpr int kMaxRedirects = 10;

// The site of a request to `hop`, as the configured site keys are matched.
RequestSite siteOf(const Origin& hop) { return {hop.scheme, hop.host, hop.effectivePort}; }

}  // namespace

RequestPolicy::RequestPolicy(std::string referer, const HeadersBySite& headers)
    : referer_(std::move(referer)), headers_(headers) {}

std::vector<std::string> RequestPolicy::headerLines(const Origin& hop) const {
  // Image bytes gain nothing from transfer compression: never ask for it.
  std::vector<std::string> lines = {"Accept-Encoding:"};
  for (const auto& [name, value] : headers_.headersFor(siteOf(hop))) {
    lines.push_back(value.empty() ? name + ";" : name + ": " + value);
  }
  return lines;
}

std::optional<std::string> RequestPolicy::refererFor(const Origin& hop) const {
  if (referer_ == "none") return std::nullopt;
  if (referer_ == "origin") return hop.text();
  return referer_;
}

bool RequestPolicy::isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void RequestPolicy::checkRedirect(const std::string& location, int redirects) {
  std::optional<Origin> target = Origin::of(location);
  if (!target || (target->scheme != "http" && target->scheme != "https")) {
    throw TransportError(TransportError::Case::redirectNotHttp);
  }
  if (redirects > kMaxRedirects) {
    throw TransportError(TransportError::Case::tooManyRedirects);
  }
}

}  // namespace tovrin
