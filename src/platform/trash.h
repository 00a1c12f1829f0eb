// Moving a file to the user's Trash (freedesktop.org Trash specification:
// the file under Trash/files, a .trashinfo record under Trash/info), where
// the desktop can restore it.
#pragma once

#include <filesystem>

namespace tovrin {

// Moves `path` to the Trash: the home Trash for files on the home volume,
// else the volume's own. Throws Error with the platform's message when no
// Trash can take it; the file is then left where it is, never deleted.
void moveToTrash(const std::filesystem::path& path);

// $XDG_DATA_HOME/Trash as the platform sees it. The environment is read at
// the first use and kept for the rest of the process.
std::filesystem::path homeTrashFolder();

}  // namespace tovrin
