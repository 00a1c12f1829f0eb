#include "app/browser_cookie_feed.h"

#include <map>
#include <utility>

#include "address/site_domain.h"
#include "browser/browser_cookies.h"
#include "browser/browser_profiles.h"
#include "browser/profile_file.h"
#include "net/origin.h"
#include "catalogue/messages.h"
#include "platform/verbose_trace.h"

namespace tovrin {
namespace {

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

// The site a series at `host` reads the cookies of: its registrable domain,
// or the host alone for an IP address or a public suffix.
std::string siteOf(const std::string& host) {
  return registrableDomain(host).value_or(host);
}

// The cookies of `site`: those of its hosts and of the domains between them
// and the site, so that a redirect within the site (to img.example.co.uk)
// keeps its login and one to another site gets none.
std::vector<StoredCookie> cookiesOfSite(std::vector<StoredCookie> cookies,
                                        const std::string& site) {
  const bool alone = !registrableDomain(site).has_value();
  std::erase_if(cookies, [&](StoredCookie& cookie) {
    const bool wanted = alone ? cookie.domain == site : isWithinDomain(cookie.domain, site);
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

// The domains of `cookies` by the site a series reads them for.
std::map<std::string, std::vector<std::string>> domainsBySite(
    const std::vector<StoredCookie>& cookies) {
  std::map<std::string, std::vector<std::string>> bySite;
  for (const std::string& domain : cookieDomains(cookies)) bySite[siteOf(domain)].push_back(domain);
  return bySite;
}

}  // namespace

BrowserCookieFeed::BrowserCookieFeed(std::string setting, Downloader& downloader,
                                     const ActivityLog& log, WallClock clock, Desktop& desktop,
                                     std::function<void(std::string_view)> terminal)
    : setting_(std::move(setting)),
      downloader_(downloader),
      log_(log),
      clock_(std::move(clock)),
      desktop_(desktop),
      terminal_(std::move(terminal)) {}

void BrowserCookieFeed::report(const std::string& reason, const std::string& where) {
  const std::string message = logText::kBrowserCookiesUnusable + reason + where;
  if (!reported_.insert(message).second) return;
  log_.log_addMessage(LogCategory::failure, message, /*popError=*/false);
  if (terminal_) terminal_(message);
}

void BrowserCookieFeed::refresh(const Url& seriesUrl) {
  try {
    BrowserCookies read = readBrowserCookies(setting_, unixSeconds(clock_), desktop_);
    const std::string where = place(read.browser, read.profile.string());
    for (const std::string& problem : read.harvest.problems) report(problem, where);
    const std::size_t total = read.harvest.cookies.size();
    const std::optional<Origin> origin = Origin::of(seriesUrl.text());
    const std::string siteName = siteOf(origin ? origin->host : "");
    std::vector<StoredCookie> site = cookiesOfSite(std::move(read.harvest.cookies), siteName);
    if (verboseTraceOn()) {
      const std::vector<std::string> domains = cookieDomains(site);
      verboseTrace(fillIn(trace::kBrowserCookies,
                          {read.browser, read.profile.string(), std::to_string(total),
                           std::to_string(read.harvest.skipped), std::to_string(site.size()),
                           siteName,
                           domains.empty() ? trace::kNoDomain : joined(domains, ", ")}));
    }
    downloader_.useBrowserCookies(site);
    for (StoredCookie& cookie : site) wipe(cookie.value);
  } catch (const BrowserCookiesError& e) {
    // The cookies of an earlier series are not sent on a stale read.
    downloader_.useBrowserCookies({});
    report(e.description(), placeOf(setting_));
  }
}

void printBrowserCookiesCheck(const std::string& setting, Desktop& desktop, std::ostream& out) {
  try {
    BrowserCookies read = readBrowserCookies(setting, unixSeconds(desktop.clock()), desktop);
    out << fillIn(terminal::kBrowserCookiesFound,
                  {read.browser, read.profile.string(), std::to_string(read.harvest.cookies.size()),
                   std::to_string(read.domains().size())})
        << "\n";
    for (const auto& [site, domains] : domainsBySite(read.harvest.cookies)) {
      out << fillIn(terminal::kBrowserCookiesSite, {site, joined(domains, ", ")}) << "\n";
    }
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
