// The cookies of the browser downloader.cookiesFromBrowser (or
// --cookies-from-browser) names, read before each series and handed to the
// downloader, so that a long queue picks up a login renewed meanwhile.
#pragma once

#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>

#include "log/activity_log.h"
#include "net/downloader.h"
#include "address/url.h"
#include "platform/desktop.h"

namespace tovrin {

class BrowserCookieFeed {
 public:
  // `setting` is BROWSER[:PROFILE]; `clock` tells the cookies that have
  // expired; the profile and the keyring are found through `desktop`.
  // `terminal` gets each failure line too.
  BrowserCookieFeed(std::string setting, Downloader& downloader, const ActivityLog& log,
                    WallClock clock, Desktop& desktop,
                    std::function<void(std::string_view line)> terminal);

  // Reads the cookies and gives those of the site of `seriesUrl` to the
  // downloader in place of the last ones. The site is the host's
  // registrable domain (example.co.uk for a.example.co.uk): the cookies of
  // every domain within it go, so that a redirect to img.example.co.uk
  // keeps the login, and none of another site; an IP address or a public
  // suffix is a site of its own host alone. Each fault is one `failure`
  // record naming the browser and the reason (the same fault once a run),
  // and the run goes on with the cookies there are. --verbose gets the
  // browser, the profile, the counts, the site and its domains, never a
  // name or value.
  void refresh(const Url& seriesUrl);

 private:
  void report(const std::string& reason, const std::string& where);

  std::string setting_;
  Downloader& downloader_;
  const ActivityLog& log_;
  WallClock clock_;
  Desktop& desktop_;
  std::function<void(std::string_view)> terminal_;
  std::set<std::string> reported_;
};

// `tovrin --check-config`'s lines for `setting`: the browser, the profile
// and how many cookies for how many domains, each site with the domains a
// series on it reads, then each fault as a run logs it.
void printBrowserCookiesCheck(const std::string& setting, Desktop& desktop, std::ostream& out);

}  // namespace tovrin
