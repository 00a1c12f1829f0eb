#include "net/cookie_share.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "address/site_domain.h"
#include "address/url.h"
#include "net/cookie_merge.h"
#include "net/origin.h"

namespace tovrin {
namespace {

// 0 when `file` is a regular file this process can read, else the errno
// that says why not. libcurl itself skips an unreadable file in silence.
int readableFileError(const std::filesystem::path& file) {
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  struct stat status {};
  int err = fstat(fd, &status) != 0 ? errno : S_ISDIR(status.st_mode) ? EISDIR : 0;
  if (err == 0 && !S_ISREG(status.st_mode)) err = EINVAL;
  close(fd);
  return err;
}

// The cookie as a line of the Netscape format, which libcurl takes one at
// a time.
std::string netscapeLine(const StoredCookie& c) {
  std::string line = c.httpOnly ? "#HttpOnly_" : "";
  line += (c.hostOnly ? "" : ".") + c.domain + "\t" + (c.hostOnly ? "FALSE" : "TRUE") + "\t" +
          c.path + "\t" + (c.secure ? "TRUE" : "FALSE") + "\t" + std::to_string(c.expires) +
          "\t" + c.name + "\t" + c.value;
  return line;
}

// Overwrites a text that held a cookie's value before it is freed.
void blank(std::string& text) { std::fill(text.begin(), text.end(), '\0'); }

// What libcurl puts on one Cookie line at most (MAX_COOKIE_SEND_AMOUNT and
// MAX_COOKIE_HEADER_LEN), with a margin for its own way of counting bytes.
constexpr std::size_t kCurlMaxCookies = 150;
constexpr std::size_t kCurlMaxLineBytes = 8190 - 64;

// The lines of the cookie list of `easy`'s engine, in libcurl's file
// format: domain, subdomains flag, path, secure flag, expiry, name, value.
std::vector<std::string> listedLines(CURL* easy) {
  curl_slist* cookies = nullptr;
  curl_easy_getinfo(easy, CURLINFO_COOKIELIST, &cookies);
  std::vector<std::string> lines;
  for (curl_slist* item = cookies; item != nullptr; item = item->next) lines.push_back(item->data);
  curl_slist_free_all(cookies);
  return lines;
}

// The fields of a listed line, as views into it.
std::vector<std::string_view> tabFields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  return fields;
}

// Where a request goes, as the cookie rules read it.
struct CookieRequest {
  std::string host;  // lower case, an IPv6 address without brackets
  std::string path;  // "/" at least, no query
  bool secure = false;
};

std::optional<CookieRequest> cookieRequestOf(const std::string& url) {
  const std::optional<Origin> origin = Origin::of(url);
  const std::optional<Url> parsed = Url::parse(url);
  if (!origin || !parsed) return std::nullopt;
  CookieRequest request;
  request.host = origin->host;
  if (request.host.starts_with('[') && request.host.ends_with(']')) {
    request.host = request.host.substr(1, request.host.size() - 2);
  }
  request.path = parsed->path().empty() ? "/" : parsed->path();
  // libcurl takes these names for secure ones over http as well.
  request.secure = origin->scheme == "https" || request.host == "localhost" ||
                   request.host == "127.0.0.1" || request.host == "::1";
  return request;
}

// A cookie path covers the request path when it is the path or a folder of
// it, as libcurl and the browsers match them.
bool pathCovers(std::string_view cookiePath, const std::string& requestPath) {
  if (!requestPath.starts_with(cookiePath)) return false;
  return cookiePath.size() == requestPath.size() || cookiePath.ends_with('/') ||
         requestPath[cookiePath.size()] == '/';
}

// The listed cookie goes with `request`: the name and value, or nothing.
struct ListedCookie {
  std::size_t pathLength = 0;
  std::string pair;
};
std::optional<ListedCookie> matching(const std::vector<std::string_view>& fields,
                                     const CookieRequest& request, std::int64_t now) {
  if (fields.size() < 7) return std::nullopt;
  const std::string domain = bareCookieDomain(fields[0]);
  const bool subdomains = fields[1] == "TRUE";
  if (subdomains ? !isWithinDomain(request.host, domain) : request.host != domain) {
    return std::nullopt;
  }
  const bool secure = fields[3] == "TRUE";
  const std::int64_t expires = std::strtoll(std::string(fields[4]).c_str(), nullptr, 10);
  if ((secure && !request.secure) || !pathCovers(fields[2], request.path) ||
      (expires != 0 && expires <= now)) {
    return std::nullopt;
  }
  std::string pair(fields[5]);
  pair += '=';
  pair += fields[6];
  return ListedCookie{fields[2].size(), std::move(pair)};
}

}  // namespace

CookieShare::CookieShare() : share_(curl_share_init()) {
  // One thread drives every transfer, so the share needs no lock callbacks.
  if (share_ != nullptr) curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
}

CookieShare::~CookieShare() {
  if (share_ != nullptr) curl_share_cleanup(share_);
}

void CookieShare::load(const std::filesystem::path& file) {
  if (int err = readableFileError(file)) throw Error(ErrorCase::cookiesUnreadable, errnoText(err));
  const std::size_t before = known_.size();
  CURL* loader = curl_easy_init();
  if (loader == nullptr) throw Error(ErrorCase::cookiesUnreadable, errnoText(ENOMEM));
  attach(loader);
  curl_easy_setopt(loader, CURLOPT_COOKIEFILE, file.c_str());
  curl_easy_setopt(loader, CURLOPT_COOKIELIST, "RELOAD");  // reads the file now
  curl_easy_cleanup(loader);  // no cookie jar is set: nothing is written
  if (rememberStore() == before) throw Error(ErrorCase::noUsableLine);
}

void CookieShare::add(const std::vector<StoredCookie>& cookies, std::int64_t now) {
  CURL* editor = curl_easy_init();
  if (editor == nullptr) return;
  attach(editor);
  for (const StoredCookie& cookie : cookies) {
    if (!isSendableCookie(cookie) || (cookie.expires != 0 && cookie.expires <= now)) continue;
    std::string line = netscapeLine(cookie);
    curl_easy_setopt(editor, CURLOPT_COOKIELIST, line.c_str());  // copied
    blank(line);
    remember(cookie.domain, cookie.path, cookie.name, cookie.name.size() + cookie.value.size() + 1);
  }
  curl_easy_cleanup(editor);
}

void CookieShare::dropWhere(
    const std::function<bool(const std::string& domain, const std::string& name)>& drop) {
  CURL* editor = curl_easy_init();
  if (editor == nullptr) return;
  attach(editor);
  // libcurl removes no single cookie: the store is emptied and the kept
  // cookies, in the file format it lists them in, are put back.
  std::vector<std::string> kept;
  bool dropped = false;
  for (std::string& line : listedLines(editor)) {
    const std::vector<std::string_view> fields = tabFields(line);
    if (fields.size() >= 6 && drop(std::string(fields[0]), std::string(fields[5]))) {
      remember(bareCookieDomain(fields[0]), std::string(fields[2]), std::string(fields[5]), 0);
      dropped = true;
    } else {
      kept.push_back(std::move(line));
    }
  }
  if (dropped) {
    curl_easy_setopt(editor, CURLOPT_COOKIELIST, "ALL");
    for (const std::string& line : kept) curl_easy_setopt(editor, CURLOPT_COOKIELIST, line.c_str());
  }
  curl_easy_cleanup(editor);
}

void CookieShare::attach(CURL* easy) const {
  if (share_ == nullptr) return;
  curl_easy_setopt(easy, CURLOPT_SHARE, share_);
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");  // the engine on, no file of its own
}

std::optional<std::string> CookieShare::lineBeyondCurlCaps(
    const std::string& url, const std::optional<std::string>& configured, std::int64_t now) const {
  const std::optional<CookieRequest> request = cookieRequestOf(url);
  if (!request) return std::nullopt;
  const Tally most = mostFor(request->host);
  const std::size_t mostBytes = most.bytes + 2 * most.cookies + (configured ? configured->size() : 0);
  if (most.cookies <= kCurlMaxCookies && mostBytes <= kCurlMaxLineBytes) return std::nullopt;
  CURL* reader = curl_easy_init();
  if (reader == nullptr) {
    if (reader != nullptr) curl_easy_cleanup(reader);
    return std::nullopt;
  }
  attach(reader);
  std::vector<std::string> lines = listedLines(reader);
  curl_easy_cleanup(reader);
  std::vector<ListedCookie> sent;
  std::size_t bytes = configured ? configured->size() + 2 : 0;
  for (std::string& line : lines) {
    if (std::optional<ListedCookie> cookie = matching(tabFields(line), *request, now)) {
      bytes += cookie->pair.size() + 2;
      sent.push_back(std::move(*cookie));
    }
    blank(line);
  }
  std::optional<std::string> text;
  if (sent.size() > kCurlMaxCookies || bytes > kCurlMaxLineBytes) {
    // The browsers' order: longer paths first; the store keeps no time of
    // creation, so cookies of one path length keep the store's order.
    std::stable_sort(sent.begin(), sent.end(), [](const ListedCookie& a, const ListedCookie& b) {
      return a.pathLength > b.pathLength;
    });
    text.emplace();
    text->reserve(bytes);
    for (const ListedCookie& cookie : sent) *text += (text->empty() ? "" : "; ") + cookie.pair;
    if (configured) *text += (text->empty() ? "" : "; ") + *configured;
  }
  for (ListedCookie& cookie : sent) blank(cookie.pair);
  return text;
}

void CookieShare::sendOwnLine(CURL* easy, const std::string& line) const {
  curl_easy_setopt(easy, CURLOPT_SHARE, nullptr);
  // An engine of the request's own, empty, catches what its answer sets.
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(easy, CURLOPT_COOKIE, line.c_str());  // copied
}

void CookieShare::reattach(CURL* easy) const {
  std::vector<std::string> set = listedLines(easy);
  curl_easy_setopt(easy, CURLOPT_COOKIELIST, "ALL");
  attach(easy);
  for (std::string& line : set) {
    curl_easy_setopt(easy, CURLOPT_COOKIELIST, line.c_str());  // copied
    blank(line);
  }
}

void CookieShare::noteAnswer(CURL* easy, const std::string& host) {
  curl_header* header = nullptr;
  if (curl_easy_header(easy, "Set-Cookie", 0, CURLH_HEADER, -1, &header) != CURLHE_OK) return;
  Tally& site = setBySite_[registrableDomain(host).value_or(host)];
  const std::size_t lines = header->amount;
  for (std::size_t i = 0; i < lines; ++i) {
    if (curl_easy_header(easy, "Set-Cookie", i, CURLH_HEADER, -1, &header) != CURLHE_OK) break;
    site.cookies += 1;
    site.bytes += header->value != nullptr ? std::string_view(header->value).size() : 0;
  }
}

// At most the cookies a request to `host` can carry: those put in for its
// domain and the domains above it, and every cookie its site may have set.
CookieShare::Tally CookieShare::mostFor(const std::string& host) const {
  Tally most;
  auto count = [&most](const std::map<std::string, Tally>& tallies, const std::string& key) {
    if (auto it = tallies.find(key); it != tallies.end()) {
      most.cookies += it->second.cookies;
      most.bytes += it->second.bytes;
    }
  };
  for (std::size_t at = 0; at != std::string::npos;) {
    count(knownByDomain_, host.substr(at));
    at = host.find('.', at);
    if (at != std::string::npos) ++at;
  }
  count(setBySite_, registrableDomain(host).value_or(host));
  return most;
}

// Records a cookie put in (or, with 0 bytes, taken out) in place of one of
// the same domain, path and name.
void CookieShare::remember(const std::string& domain, const std::string& path,
                           const std::string& name, std::size_t bytes) {
  Tally& tally = knownByDomain_[domain];
  auto [it, added] = known_.try_emplace({domain, path, name}, 0);
  if (!added) {
    tally.cookies -= 1;
    tally.bytes -= it->second;
  }
  if (bytes == 0) {
    known_.erase(it);
    return;
  }
  it->second = bytes;
  tally.cookies += 1;
  tally.bytes += bytes;
}

// Records every cookie of the store, once after a file is loaded; returns
// how many there are.
std::size_t CookieShare::rememberStore() {
  CURL* reader = curl_easy_init();
  if (reader == nullptr) return known_.size();
  attach(reader);
  for (std::string& line : listedLines(reader)) {
    const std::vector<std::string_view> fields = tabFields(line);
    if (fields.size() >= 7) {
      remember(bareCookieDomain(fields[0]), std::string(fields[2]), std::string(fields[5]),
               fields[5].size() + fields[6].size() + 1);
    }
    blank(line);
  }
  curl_easy_cleanup(reader);
  return known_.size();
}

}  // namespace tovrin
