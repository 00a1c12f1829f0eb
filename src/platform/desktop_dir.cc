/*
 * Finds the user's folders from environment variables, with the user database and GLib as further
 * sources. userConfigHome goes through xdgBaseDirectory, which falls back on userHomeDirectory;
 * the desktop folder comes from GLib and ignores a caller's EnvironmentLookup.
 */
#include "platform/desktop_dir.h"

#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace tovrin {

std::optional<std::string> processEnvironment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return value;
}

std::filesystem::path userHomeDirectory(const EnvironmentLookup& environment) {
  const std::optional<std::string> home = environment("HOME");
  if (home && !home->empty()) return *home;
  // Reached when HOME is unset or empty.
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return {};
}

std::filesystem::path xdgBaseDirectory(const char* variable, const std::filesystem::path& fallback,
                                       const EnvironmentLookup& environment) {
  const std::optional<std::string> value = environment(variable);
  // The leading slash rules out empty and relative values in one test.
  if (value && value->starts_with('/')) return *value;
  return userHomeDirectory(environment) / fallback;
}

std::filesystem::path userConfigHome(const EnvironmentLookup& environment) {
  return xdgBaseDirectory("XDG_CONFIG_HOME", ".config", environment);
}

bool sessionIsKde(const EnvironmentLookup& environment) {
  const std::optional<std::string> desktop = environment("XDG_CURRENT_DESKTOP");
  // The variable can list several names, as in "X-Cinnamon:KDE", so KDE is searched for anywhere
  // in it.
  return desktop && desktop->find("KDE") != std::string::npos;
}

std::optional<std::filesystem::path> userDesktopDirectory() {
  // GLib keeps what it read; an edit of user-dirs.dirs made meanwhile shows
  // only after a reload.
  g_reload_user_special_dirs_cache();
  // GLib owns this string; the returned path is a copy.
  const gchar* desktop = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
  if (desktop == nullptr || desktop[0] == '\0') return std::nullopt;
  return std::filesystem::path(desktop);
}

}  // namespace tovrin
