// Absolute URLs (RFC 3986): the web addresses the tool downloads and the
// file URLs of folders and files it writes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovrin {

class Url {
 public:
  Url() = default;  // empty; only a placeholder until assigned
  // Parses an absolute URL. Characters a URL never allows (space, controls,
  // non-ASCII, a "%" not starting an escape, and " < > \ ^ ` { | }) are
  // percent-encoded in UTF-8 first. Returns nothing when the text is not an
  // absolute URL: no scheme, a bad port, or a character misplaced.
  static std::optional<Url> parse(std::string_view text);

  // "file://" URL of an absolute path; a folder's URL ends in "/".
  static Url fromFilePath(const std::filesystem::path& path, bool isDirectory);

  const std::string& text() const { return text_; }
  const std::string& scheme() const { return scheme_; }
  const std::string& path() const { return path_; }  // still percent-encoded
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  // The text after the last "/" of the path, percent-decoded.
  std::string fileName() const;
  // The text after the last "." of fileName(); "" when it has none.
  std::string fileExtension() const;
  // fileName() without "." and its extension.
  std::string fileStem() const;

  // The URL up to and including the last "/" of its path; no query, no fragment.
  Url folder() const;
  // A folder URL (path ending in "/") with one more path component, encoded
  // where the URL syntax needs it; no query, no fragment. A trailing "/" is
  // added when isDirectory.
  Url child(std::string_view name, bool isDirectory = false) const;
  Url withQuery(std::optional<std::string> query) const;

  // The percent-decoded path of a file URL.
  std::filesystem::path filePath() const;

  bool operator==(const Url& other) const { return text_ == other.text_; }

 private:
  void rebuildText();

  std::string text_;
  std::string scheme_;
  std::optional<std::string> authority_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// An http or https address as the HTTP client will use it: a host written
// in Unicode (or percent-encoded UTF-8) becomes its IDNA ASCII form (UTS #46,
// nontransitional), then Url::parse applies. Nothing when the scheme is not
// http(s), or the host is empty, holds a character no host name holds (a
// space, "%", "!"), fails IDNA processing, or the port is above 65535.
// IP literals in brackets pass as Url::parse takes them.
std::optional<Url> parseWebAddress(std::string_view text);

std::string percentDecode(std::string_view text);
// Encodes every byte that is not unreserved, a sub-delimiter, ":" or "@".
std::string percentEncodePathComponent(std::string_view text);

}  // namespace tovrin

template <>
struct std::hash<tovrin::Url> {
  size_t operator()(const tovrin::Url& url) const { return std::hash<std::string>()(url.text()); }
};
