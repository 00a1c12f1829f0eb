// One cookie as the cookie engine keeps it, whatever it was read from: the
// cookies file, a browser's profile, or a server's answer.
#pragma once

#include <cstdint>
#include <string>

namespace tovrin {

struct StoredCookie {
  // The host it was set by (hostOnly), or the domain whose hosts all get it,
  // without a leading dot; lower case.
  std::string domain;
  bool hostOnly = true;
  std::string path = "/";
  bool secure = false;  // https only
  bool httpOnly = false;
  std::int64_t expires = 0;  // seconds since 1970; 0: until the run ends
  std::string name;
  std::string value;

  bool operator==(const StoredCookie&) const = default;
};

// Whether the cookie can go out on a Cookie line as it is: a name, and no
// byte in its name or value that would end or split the line (controls,
// ";", and "=" in the name; a value of valid UTF-8 alone).
bool isSendableCookie(const StoredCookie& cookie);

}  // namespace tovrin
