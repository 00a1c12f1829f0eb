#include "app/browser_cookie_feed.h"

#include <ctime>
#include <utility>

#include "browser/browser_cookies.h"
#include "browser/browser_profiles.h"
#include "browser/profile_file.h"
#include "platform/messages.h"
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

void BrowserCookieFeed::refresh() {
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
    downloader_.useBrowserCookies(read.harvest.cookies);
    for (StoredCookie& cookie : read.harvest.cookies) wipe(cookie.value);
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
