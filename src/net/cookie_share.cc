#include "net/cookie_share.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "catalogue/messages.h"

namespace tovrin {
namespace {

std::string loadErrorText(CookieShare::LoadError::Case kind, int err) {
  switch (kind) {
    case CookieShare::LoadError::Case::unreadable:
      return std::string(reason::kCookiesUnreadable) + " " + errnoText(err);
    case CookieShare::LoadError::Case::noUsableLine:
      return reason::kNoCookieLine;
  }
  return "";
}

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

}  // namespace

CookieShare::LoadError::LoadError(Case kind, int err)
    : Error(loadErrorText(kind, err)), kind(kind) {}

CookieShare::CookieShare() : share_(curl_share_init()) {
  // One thread drives every transfer, so the share needs no lock callbacks.
  if (share_ != nullptr) curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
}

CookieShare::~CookieShare() {
  if (share_ != nullptr) curl_share_cleanup(share_);
}

void CookieShare::load(const std::filesystem::path& file) {
  if (int err = readableFileError(file)) throw LoadError(LoadError::Case::unreadable, err);
  std::size_t before = count();
  CURL* loader = curl_easy_init();
  if (loader == nullptr) throw LoadError(LoadError::Case::unreadable, ENOMEM);
  attach(loader);
  curl_easy_setopt(loader, CURLOPT_COOKIEFILE, file.c_str());
  curl_easy_setopt(loader, CURLOPT_COOKIELIST, "RELOAD");  // reads the file now
  curl_easy_cleanup(loader);  // no cookie jar is set: nothing is written
  if (count() == before) throw LoadError(LoadError::Case::noUsableLine, 0);
}

void CookieShare::dropWhere(
    const std::function<bool(const std::string& domain, const std::string& name)>& drop) {
  CURL* editor = curl_easy_init();
  if (editor == nullptr) return;
  attach(editor);
  curl_slist* cookies = nullptr;
  curl_easy_getinfo(editor, CURLINFO_COOKIELIST, &cookies);
  // libcurl removes no single cookie: the store is emptied and the kept
  // cookies, in the file format it lists them in, are put back.
  std::vector<std::string> kept;
  bool dropped = false;
  for (curl_slist* item = cookies; item != nullptr; item = item->next) {
    const std::string line = item->data;
    // domain, subdomains flag, path, secure flag, expiry, name, value
    std::vector<std::string> fields;
    for (std::size_t start = 0;;) {
      const std::size_t tab = line.find('\t', start);
      fields.push_back(line.substr(start, tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    if (fields.size() >= 6 && drop(fields[0], fields[5])) {
      dropped = true;
    } else {
      kept.push_back(line);
    }
  }
  curl_slist_free_all(cookies);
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

// The cookies in the store that have not expired.
std::size_t CookieShare::count() const {
  CURL* reader = curl_easy_init();
  if (reader == nullptr) return 0;
  attach(reader);
  curl_slist* cookies = nullptr;
  curl_easy_getinfo(reader, CURLINFO_COOKIELIST, &cookies);
  std::size_t n = 0;
  for (curl_slist* item = cookies; item != nullptr; item = item->next) ++n;
  curl_slist_free_all(cookies);
  curl_easy_cleanup(reader);
  return n;
}

}  // namespace tovrin
