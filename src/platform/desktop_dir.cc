#include "platform/desktop_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace tovrin {
namespace {

std::filesystem::path configHome() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg) return xdg;
  return userHomeDirectory() / ".config";
}

void skipBlanks(std::string_view& s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
}

bool consume(std::string_view& s, std::string_view prefix) {
  if (!s.starts_with(prefix)) return false;
  s.remove_prefix(prefix.size());
  return true;
}

// The folder a line XDG_DESKTOP_DIR="$HOME/..." or XDG_DESKTOP_DIR="/..."
// names; nothing for any other line.
std::optional<std::filesystem::path> desktopDirOfLine(std::string_view line) {
  skipBlanks(line);
  if (!consume(line, "XDG_DESKTOP_DIR")) return std::nullopt;
  skipBlanks(line);
  if (!consume(line, "=")) return std::nullopt;
  skipBlanks(line);
  if (!consume(line, "\"")) return std::nullopt;
  const bool underHome = consume(line, "$HOME");
  if (underHome) {
    if (!consume(line, "/") && !line.starts_with('"')) return std::nullopt;
  } else if (!line.starts_with('/')) {
    return std::nullopt;
  }
  std::string value;
  while (!line.empty() && line.front() != '"') {
    if (line.front() == '\\' && line.size() > 1) line.remove_prefix(1);
    value += line.front();
    line.remove_prefix(1);
  }
  while (value.size() > 1 && value.ends_with('/')) value.pop_back();
  if (!underHome) return std::filesystem::path(value);
  std::filesystem::path home = userHomeDirectory();
  if (home.empty()) return std::nullopt;
  // A leading "/" would make the path absolute and drop the home folder.
  while (value.starts_with('/')) value.erase(0, 1);
  return value.empty() ? home : home / value;
}

}  // namespace

std::filesystem::path userHomeDirectory() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return {};
}

std::optional<std::filesystem::path> userDesktopDirectory() {
  std::ifstream file(configHome() / "user-dirs.dirs");
  std::optional<std::filesystem::path> desktop;
  std::string line;
  while (std::getline(file, line)) {
    if (auto dir = desktopDirOfLine(line)) desktop = dir;  // the last line wins
  }
  return desktop;
}

}  // namespace tovrin
