// The run's cookie store: libcurl's own cookie engine, shared by every
// transfer of the run (the parallel ones too), filled from a cookies file in
// the Netscape format and with the cookies read from a browser. The file is
// never written back; cookies that servers set live until the run ends.
// Where libcurl would leave some of a request's cookies out (it sends at
// most 150, on a line of at most 8190 bytes), the request carries a Cookie
// line built here from the same store instead.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <tuple>
#include <string>
#include <vector>

#include "net/stored_cookie.h"
#include "platform/error.h"

namespace tovrin {

class CookieShare {
 public:
  CookieShare();
  ~CookieShare();
  CookieShare(const CookieShare&) = delete;
  CookieShare& operator=(const CookieShare&) = delete;

  // Adds the file's cookies; malformed lines are skipped. Throws Error
  // cookiesUnreadable when the file cannot be read, noUsableLine when no line
  // of it gives a cookie that is still valid: the description names the
  // reason only, never a cookie.
  void load(const std::filesystem::path& file);

  // Adds `cookies` that isSendableCookie allows and that have not expired
  // by `now` (seconds since the epoch), each in place of a stored one of the
  // same domain, path and name.
  void add(const std::vector<StoredCookie>& cookies, std::int64_t now);

  // Removes the stored cookies for which `drop(domain, name)` is true.
  void dropWhere(
      const std::function<bool(const std::string& domain, const std::string& name)>& drop);

  // Makes `easy` send the store's cookies where their domain, path, secure
  // flag and expiry allow, and keep the cookies servers set, in the store.
  void attach(CURL* easy) const;

  // The Cookie line of a request for `url` when libcurl's own line would
  // leave some of its cookies out: every cookie of the store that its
  // domain, path, secure flag and expiry at `now` allow, longer paths
  // first, then `configured` (a configured Cookie header's value); nothing
  // when libcurl's line holds them all.
  std::optional<std::string> lineBeyondCurlCaps(const std::string& url,
                                                const std::optional<std::string>& configured,
                                                std::int64_t now) const;

  // Sends the next request of `easy` with `line` alone: the store is
  // detached from it, and the cookies its answer sets are kept apart until
  // reattach().
  void sendOwnLine(CURL* easy, const std::string& line) const;
  // After a request sendOwnLine set up: moves the cookies its answers set
  // into the store and attaches `easy` to it again.
  void reattach(CURL* easy) const;

  // Counts the Set-Cookie lines of the answer `easy` got from `host`: they
  // may have added cookies for its site.
  void noteAnswer(CURL* easy, const std::string& host);

 private:
  // Cookies and the bytes of their "name=value".
  struct Tally {
    std::size_t cookies = 0;
    std::size_t bytes = 0;
  };
  // Listing the store costs time that grows with the square of its size in
  // libcurl, so a request's cookies are counted from what is known of the
  // store, an upper bound, and listed only when they may pass libcurl's caps.
  Tally mostFor(const std::string& host) const;
  void remember(const std::string& domain, const std::string& path, const std::string& name,
                std::size_t bytes);
  std::size_t rememberStore();

  CURLSH* share_ = nullptr;
  // Each cookie put in by load or add, by domain, path and name: its bytes.
  std::map<std::tuple<std::string, std::string, std::string>, std::size_t> known_;
  std::map<std::string, Tally> knownByDomain_;
  // The Set-Cookie lines answered, by the site of the host that sent them.
  std::map<std::string, Tally> setBySite_;
};

}  // namespace tovrin
