#include "platform/desktop_dir.h"

#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace tovrin {

std::filesystem::path userHomeDirectory() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return {};
}

std::filesystem::path xdgBaseDirectory(const char* variable, const std::filesystem::path& fallback) {
  const char* value = std::getenv(variable);
  if (value != nullptr && value[0] == '/') return value;
  return userHomeDirectory() / fallback;
}

std::filesystem::path userConfigHome() { return xdgBaseDirectory("XDG_CONFIG_HOME", ".config"); }

bool sessionIsKde() {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  return desktop != nullptr && std::string_view(desktop).find("KDE") != std::string_view::npos;
}

std::optional<std::filesystem::path> userDesktopDirectory() {
  // GLib keeps what it read; an edit of user-dirs.dirs made meanwhile shows
  // only after a reload.
  g_reload_user_special_dirs_cache();
  const gchar* desktop = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
  if (desktop == nullptr || desktop[0] == '\0') return std::nullopt;
  return std::filesystem::path(desktop);
}

}  // namespace tovrin
