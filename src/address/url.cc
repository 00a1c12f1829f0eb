/*
 * Parses, builds and rewrites absolute URLs. Url::parse escapes what a URL cannot hold, cuts off
 * scheme, fragment, query and authority in that order, checks the characters of each, and keeps
 * the rest as the path. The parts stay percent-encoded, and whatever changes one must call
 * rebuildText afterwards, because equality and hashing see only the joined text. parseWebAddress
 * stands in front for web addresses: it brings the host into ASCII form, lets libcurl judge the
 * port, and hands the reassembled text to Url::parse.
 */
#include "address/url.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "address/url_authority.h"
#include "text/text.h"

namespace tovrin {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Expects a character that isHex accepts; "b" and "B" both give 1 + 10 = 11.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

void appendEscaped(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

bool isUnreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool isSubDelim(unsigned char c) {
  return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

bool isPchar(unsigned char c) { return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@'; }

// Escapes what may never stand in a URL, so pasted addresses with spaces or
// non-ASCII file names still parse.
std::string encodeDisallowed(std::string_view text) {
  // Brackets belong only to an IP literal host; elsewhere they are escaped.
  size_t authorityStart = text.find("://");
  // Without "://" the authority is taken to start at 0, so brackets before the first "/", "?" or
  // "#" are left alone.
  authorityStart = authorityStart == std::string_view::npos ? 0 : authorityStart + 3;
  size_t authorityEnd = text.find_first_of("/?#", authorityStart);
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if ((c == '[' || c == ']') && i >= authorityEnd) {
      appendEscaped(out, c);
      continue;
    }
    // A "%" that already starts an escape is kept, so encoded input is not encoded twice: "%2F"
    // stays, while "100%" becomes "100%25" and "%zz" becomes "%25zz".
    bool escapeStart = c == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2]);
    if (c == '%' && !escapeStart) {
      out += "%25";
    } else if (c <= 0x20 || c >= 0x7F ||
               std::string_view("\"<>\\^`{|}").find(c) != std::string_view::npos) {
      // Works byte by byte, so a UTF-8 "é" becomes "%C3%A9".
      appendEscaped(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool allCharsValid(std::string_view text, bool (*allowed)(unsigned char)) {
  for (unsigned char c : text) {
    // "%" passes everywhere because encodeDisallowed has left only those that start an escape.
    // Text that has not been through it must not be checked here.
    if (c != '%' && !allowed(c)) return false;
  }
  return true;
}

bool pathChar(unsigned char c) { return isPchar(c) || c == '/'; }
bool queryChar(unsigned char c) { return isPchar(c) || c == '/' || c == '?'; }
bool userinfoChar(unsigned char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; }
bool regNameChar(unsigned char c) { return isUnreserved(c) || isSubDelim(c); }
bool ipLiteralChar(unsigned char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; }

bool validAuthority(std::string_view authority) {
  std::optional<AuthorityParts> parts = splitAuthority(authority);
  if (!parts) return false;
  if (parts->userinfo && !allCharsValid(*parts->userinfo, userinfoChar)) return false;
  std::string_view host = parts->host;
  // splitAuthority has made sure that a host starting with "[" also ends in "]", so cutting one
  // character off each end is within bounds.
  bool hostValid = host.starts_with('[')
                       ? allCharsValid(host.substr(1, host.size() - 2), ipLiteralChar)
                       : allCharsValid(host, regNameChar);
  if (!hostValid) return false;
  // A missing port and an empty one both pass. Only digits are asked for here; the upper limit is
  // applied by isRequestPort.
  std::string_view port = parts->port.value_or("");
  return std::all_of(port.begin(), port.end(),
                     [](unsigned char c) { return std::isdigit(c) != 0; });
}

// The IDNA ASCII form of a Unicode host name (UTS #46, nontransitional, so
// "ß" stays a letter of its own), or nothing when IDNA refuses it.
std::optional<std::string> idnaAscii(const std::string& host) {
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(
      UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
  if (U_FAILURE(status)) return std::nullopt;
  // Room for the ASCII form to outgrow the input. If it were still too small, ICU would set an
  // error status and the host would be refused, not cut short.
  std::string out(host.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t length =
      uidna_nameToASCII_UTF8(idna, host.data(), static_cast<int32_t>(host.size()), out.data(),
                             static_cast<int32_t>(out.size()), &info, &status);
  uidna_close(idna);
  // Both tests are needed: `status` tells whether the call worked, while faults in the name itself
  // are reported only in info.errors.
  if (U_FAILURE(status) || info.errors != 0) return std::nullopt;
  out.resize(static_cast<size_t>(length));
  return out;
}

// What a host name in a request may hold once in ASCII form.
bool isHostNameChar(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_'; }

// The host that the HTTP client will connect to, from the host text as
// written: percent escapes decoded, Unicode through IDNA.
std::optional<std::string> requestHost(std::string_view written) {
  // Decoding comes first so that an escaped Unicode host takes the same path as a typed one. A
  // delimiter hidden in an escape, such as "%2F", turns into "/" and fails the character check
  // below.
  std::string host = percentDecode(written);
  bool ascii = std::all_of(host.begin(), host.end(), [](unsigned char c) { return c < 0x80; });
  if (!ascii) {
    if (!isValidUtf8(host)) return std::nullopt;
    auto converted = idnaAscii(host);
    if (!converted) return std::nullopt;
    host = std::move(*converted);
  }
  if (host.empty() || !std::all_of(host.begin(), host.end(), isHostNameChar)) return std::nullopt;
  return host;
}

// Whether the HTTP client takes `port` (":" and what follows) as a port.
bool isRequestPort(std::string_view port) {
  // Putting the port into a fixed valid URL leaves it as the only thing libcurl can refuse:
  // ":65535" passes, ":65536" does not.
  return urlAuthority("http://localhost" + std::string(port) + "/").has_value();
}

}  // namespace

std::optional<Url> parseWebAddress(std::string_view text) {
  size_t authorityStart;
  if (text.starts_with("http://")) {
    authorityStart = 7;
  } else if (text.starts_with("https://")) {
    authorityStart = 8;
  } else {
    return std::nullopt;
  }
  // The minimum turns npos into the text's size, so that the substr(authorityEnd) below gives ""
  // for an address without a path and does not throw.
  size_t authorityEnd = std::min(text.find_first_of("/?#", authorityStart), text.size());
  std::optional<AuthorityParts> parts =
      splitAuthority(text.substr(authorityStart, authorityEnd - authorityStart));
  if (!parts) return std::nullopt;
  std::string host(parts->host);
  if (!host.starts_with('[')) {  // an IP literal passes as written; Url::parse checks it
    auto converted = requestHost(host);
    if (!converted) return std::nullopt;
    host = std::move(*converted);
  }
  std::string port;
  if (parts->port) {
    port.append(":").append(*parts->port);
    if (!isRequestPort(port)) return std::nullopt;
  }
  std::string userinfo = parts->userinfo ? std::string(*parts->userinfo) + "@" : "";
  return Url::parse(std::string(text.substr(0, authorityStart)) + userinfo + host + port +
                    std::string(text.substr(authorityEnd)));
}

// Decodes once, from left to right: "%2541" gives "%41", not "A". A malformed escape is copied as
// it stands, and the result may hold any byte, even one that is not valid UTF-8.
std::string percentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2])) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// "/" and "%" are escaped too, so a name stays one component and percentDecode gives it back:
// "a/b%" becomes "a%2Fb%25".
std::string percentEncodePathComponent(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (isPchar(c)) {
      out += static_cast<char>(c);
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

std::optional<Url> Url::parse(std::string_view input) {
  std::string text = encodeDisallowed(input);
  Url url;
  size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 ||
      !std::isalpha(static_cast<unsigned char>(text[0]))) {
    return std::nullopt;
  }
  for (size_t i = 0; i < colon; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // The colon is the first in the text, so a relative "a/b:c" stops here at its "/".
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  url.scheme_ = text.substr(0, colon);
  std::string_view rest = std::string_view(text).substr(colon + 1);

  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    std::string_view fragment = rest.substr(hash + 1);
    if (!allCharsValid(fragment, queryChar)) return std::nullopt;
    url.fragment_ = std::string(fragment);
    rest = rest.substr(0, hash);
  }
  size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    std::string_view query = rest.substr(question + 1);
    if (!allCharsValid(query, queryChar)) return std::nullopt;
    url.query_ = std::string(query);
    rest = rest.substr(0, question);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    if (!validAuthority(authority)) return std::nullopt;
    url.authority_ = std::string(authority);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  if (!allCharsValid(rest, pathChar)) return std::nullopt;
  url.path_ = std::string(rest);
  url.rebuildText();
  return url;
}

Url Url::fromFilePath(const std::filesystem::path& path, bool isDirectory) {
  Url url;
  url.scheme_ = "file";
  url.authority_ = "";
  std::string encoded;
  // pathChar does not accept "%", so a "%" in a file name is escaped as well and filePath restores
  // the exact name.
  for (unsigned char c : path.string()) {
    if (pathChar(c)) {
      encoded += static_cast<char>(c);
    } else {
      appendEscaped(encoded, c);
    }
  }
  if (isDirectory && !encoded.ends_with('/')) encoded += '/';
  url.path_ = encoded;
  url.rebuildText();
  return url;
}

void Url::rebuildText() {
  text_ = scheme_ + ":";
  if (authority_) text_ += "//" + *authority_;
  text_ += path_;
  if (query_) text_ += "?" + *query_;
  if (fragment_) text_ += "#" + *fragment_;
}

std::string Url::fileName() const {
  size_t slash = path_.rfind('/');
  // Cut before decoding, so an escaped slash does not split the name: "/a/b%2Fc" gives "b/c".
  return percentDecode(slash == std::string::npos ? path_ : path_.substr(slash + 1));
}

std::string Url::fileExtension() const {
  std::string name = fileName();
  // Only the last dot counts, as in fileStem: "a.tar.gz" splits into "a.tar" and "gz", and ".jpg"
  // into "" and "jpg".
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? "" : name.substr(dot + 1);
}

std::string Url::fileStem() const {
  std::string name = fileName();
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

Url Url::folder() const {
  Url url = *this;
  size_t slash = path_.rfind('/');
  url.path_ = slash == std::string::npos ? "/" : path_.substr(0, slash + 1);
  url.query_.reset();
  url.fragment_.reset();
  url.rebuildText();
  return url;
}

Url Url::child(std::string_view name, bool isDirectory) const {
  Url url = *this;
  if (!url.path_.ends_with('/')) url.path_ += '/';
  url.path_ += percentEncodePathComponent(name);
  if (isDirectory) url.path_ += '/';
  url.query_.reset();
  url.fragment_.reset();
  url.rebuildText();
  return url;
}

Url Url::withQuery(std::optional<std::string> query) const {
  Url url = *this;
  // The query is stored without being escaped or checked, so the caller passes it already encoded;
  // nullopt removes it together with its "?".
  url.query_ = std::move(query);
  url.rebuildText();
  return url;
}

std::filesystem::path Url::filePath() const { return percentDecode(path_); }

}  // namespace tovrin
