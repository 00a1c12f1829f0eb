// The user's home and desktop folders on a freedesktop.org desktop.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tovrin {

// The value of the environment variable `name`; nothing when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The process's own environment.
std::optional<std::string> processEnvironment(const std::string& name);

// Each look-up below reads the variables through `environment`.

// $HOME when set and not empty, else the home folder of the user database.
// Empty when neither names one.
std::filesystem::path userHomeDirectory(const EnvironmentLookup& environment = processEnvironment);

// $variable when it holds an absolute path, else `fallback` under the home
// folder: relative values are ignored, as the XDG base directory rules say.
std::filesystem::path xdgBaseDirectory(const char* variable, const std::filesystem::path& fallback,
                                       const EnvironmentLookup& environment = processEnvironment);

// The user's configuration folder: $XDG_CONFIG_HOME, else ~/.config.
std::filesystem::path userConfigHome(const EnvironmentLookup& environment = processEnvironment);

// Whether the session is KDE's, by $XDG_CURRENT_DESKTOP.
bool sessionIsKde(const EnvironmentLookup& environment = processEnvironment);

// The desktop folder as GLib's g_get_user_special_dir sees it: the
// XDG_DESKTOP_DIR of $XDG_CONFIG_HOME/user-dirs.dirs (~/.config when unset),
// else ~/Desktop. Nothing when GLib names none. The file is read afresh on
// every call, but GLib takes $HOME from its first look-up in the process:
// code that changes $HOME afterwards (a test) must look in a fresh process.
std::optional<std::filesystem::path> userDesktopDirectory();

}  // namespace tovrin
