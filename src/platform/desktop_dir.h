// The user's home and desktop folders on a freedesktop.org desktop.
#pragma once

#include <filesystem>
#include <optional>

namespace tovrin {

// $HOME when set and not empty, else the home folder of the user database.
// Empty when neither names one.
std::filesystem::path userHomeDirectory();

// The desktop folder as GLib's g_get_user_special_dir sees it: the
// XDG_DESKTOP_DIR of $XDG_CONFIG_HOME/user-dirs.dirs (~/.config when unset),
// else ~/Desktop. Nothing when GLib names none. The file is read afresh on
// every call; $HOME and $XDG_CONFIG_HOME are read once per process by GLib.
std::optional<std::filesystem::path> userDesktopDirectory();

}  // namespace tovrin
