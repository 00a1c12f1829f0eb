#include "app/browser_cookie_feed.h"

#include <ctime>
#include <utility>

#include "browser/browser_cookies.h"
#include "browser/browser_profiles.h"
#include "browser/profile_file.h"
#include "net/origin.h"
#include "catalogue/messages.h"
#include "platform/verbose_trace.h"

namespace tovrin {
namespace {

std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// The browser and profile of a record, in parentheses.
std::string place(const std::string& browser, const std::string& profile) {
  std::string text = separator::kOpenParen + browser;
  if (!profile.empty()) text += separator::kListComma + profile;
  return text + separator::kCloseParen;
}

// The place of a setting that gave no profile: the browser and profile as
// the setting names them.
std::string placeOf(const std::string& setting) {
  const BrowserChoice choice = parseBrowserChoice(setting);
  return place(choice.browser, choice.profile);
}

bool isIpAddress(const std::string& host) {
  return host.find(':') != std::string::npos ||
         host.find_first_not_of("0123456789.") == std::string::npos;
}

// The cookies a series at `host` may want; see refresh().
std::vector<StoredCookie> cookiesOfSite(std::vector<StoredCookie> cookies,
                                        const std::string& host) {
  std::string site = host;
  if (!isIpAddress(host)) {
    const std::size_t last = host.rfind('.');
    const std::size_t before = last == std::string::npos || last == 0
                                   ? std::string::npos
                                   : host.rfind('.', last - 1);
    if (before != std::string::npos) site = host.substr(before + 1);
  }
  auto under = [](const std::string& name, const std::string& domain) {
    return name == domain || (name.size() > domain.size() && name.ends_with(domain) &&
                              name[name.size() - domain.size() - 1] == '.');
  };
  std::erase_if(cookies, [&](StoredCookie& cookie) {
    const bool wanted = under(host, cookie.domain) || (site != host && under(cookie.domain, site));
    if (!wanted) wipe(cookie.value);
    return !wanted;
  });
  return cookies;
}

std::string joined(const std::vector<std::string>& items, const char* separator) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : separator) + item;
  return text;
}

}  // namespace

BrowserCookieFeed::BrowserCookieFeed(std::string setting, Downloader& downloader,
                                     const ActivityLog& log,
                                     std::function<void(std::string_view)> terminal)
    : setting_(std::move(setting)),
      downloader_(downloader),
      log_(log),
      terminal_(std::move(terminal)) {}

void BrowserCookieFeed::report(const std::string& reason, const std::string& where) {
  const std::string message = logText::kBrowserCookiesUnusable + reason + where;
  if (!reported_.insert(message).second) return;
  log_.log_addMessage(LogCategory::failure, message, /*popError=*/false);
  if (terminal_) terminal_(message);
}

void BrowserCookieFeed::refresh(const Url& seriesUrl) {
  try {
    BrowserCookies read = readBrowserCookies(setting_, now());
    const std::string where = place(read.browser, read.profile.string());
    for (const std::string& problem : read.harvest.problems) report(problem, where);
    if (verboseTraceOn()) {
      const std::vector<std::string> domains = read.domains();
      verboseTrace(fillIn(trace::kBrowserCookies,
                          {read.browser, read.profile.string(),
                           std::to_string(read.harvest.cookies.size()),
                           std::to_string(read.harvest.skipped),
                           domains.empty() ? trace::kNoDomain : joined(domains, ", ")}));
    }
    const std::optional<Origin> origin = Origin::of(seriesUrl.text());
    std::vector<StoredCookie> site =
        cookiesOfSite(std::move(read.harvest.cookies), origin ? origin->host : "");
    downloader_.useBrowserCookies(site);
    for (StoredCookie& cookie : site) wipe(cookie.value);
  } catch (const BrowserCookiesError& e) {
    // The cookies of an earlier series are not sent on a stale read.
    downloader_.useBrowserCookies({});
    report(e.description(), placeOf(setting_));
  }
}

void printBrowserCookiesCheck(const std::string& setting, std::ostream& out) {
  try {
    BrowserCookies read = readBrowserCookies(setting, now());
    out << fillIn(terminal::kBrowserCookiesFound,
                  {read.browser, read.profile.string(), std::to_string(read.harvest.cookies.size()),
                   std::to_string(read.domains().size())})
        << "\n";
    for (const std::string& problem : read.harvest.problems) {
      out << logText::kBrowserCookiesUnusable << problem << place(read.browser, read.profile.string())
          << "\n";
    }
    for (StoredCookie& cookie : read.harvest.cookies) wipe(cookie.value);
  } catch (const BrowserCookiesError& e) {
    out << logText::kBrowserCookiesUnusable << e.description()
        << placeOf(setting) << "\n";
  }
}

}  // namespace tovrin
