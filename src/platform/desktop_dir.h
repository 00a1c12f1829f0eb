// The user's home and desktop folders on a freedesktop.org desktop.
#pragma once

#include <filesystem>
#include <optional>

namespace tovrin {

// $HOME when set and not empty, else the home folder of the user database.
// Empty when neither names one.
std::filesystem::path userHomeDirectory();

// The XDG_DESKTOP_DIR of $XDG_CONFIG_HOME/user-dirs.dirs (~/.config when
// XDG_CONFIG_HOME is unset or empty), read as xdg-user-dir reads it: only
// "$HOME/..." and absolute "/..." values count, the last one wins. Nothing
// when the file or a usable line is absent.
std::optional<std::filesystem::path> userDesktopDirectory();

}  // namespace tovrin
