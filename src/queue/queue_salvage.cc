#include "queue/queue_salvage.h"

#include <algorithm>
#include <unordered_set>

#include "fileio/locked_file.h"

namespace tovrin {
namespace {

// The contents of the JSON string that starts after the quote at `open`,
// with "\/" read as "/"; nothing when the string has other escapes, control
// characters or no closing quote (it was cut off).
std::optional<std::string> plainStringAt(const std::string& text, size_t open) {
  std::string value;
  for (size_t i = open + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') return value;
    if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    if (c == '\\') {
      if (i + 1 >= text.size() || text[i + 1] != '/') return std::nullopt;
      ++i;
    }
    value += text[i];
  }
  return std::nullopt;
}

bool isWebUrl(const std::string& value) {
  return value.starts_with("http://") || value.starts_with("https://");
}

}  // namespace

std::vector<Url> queueSalvagedUrls(const std::string& text) {
  std::vector<Url> urls;
  std::unordered_set<std::string> seen;
  // Each opening quote is looked for where a URL starts, so that quotes
  // paired wrongly by the damage cannot hide one.
  for (size_t open = text.find("\"http"); open != std::string::npos;
       open = text.find("\"http", open + 1)) {
    std::optional<std::string> value = plainStringAt(text, open);
    if (!value || !isWebUrl(*value) || value->find_first_of(" \t") != std::string::npos) continue;
    std::optional<Url> url = Url::parse(*value);
    if (url && seen.insert(url->text()).second) urls.push_back(*url);
  }
  return urls;
}

std::filesystem::path queueKeepAside(const std::filesystem::path& queueFile, const Bytes& bytes,
                                     std::time_t when) {
  char stamp[32];
  std::tm local{};
  localtime_r(&when, &local);
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
  const std::string base = queueFile.string() + ".unreadable-" + stamp;
  for (int n = 0;; ++n) {
    std::filesystem::path path = n == 0 ? base : base + "-" + std::to_string(n);
    LockedFile copy = LockedFile::open(path, LockedFile::Mode::readWrite);
    if (!copy.created()) continue;
    copy.replace(bytes);
    copy.sync();
    return path;
  }
}

}  // namespace tovrin
