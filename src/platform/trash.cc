#include "platform/trash.h"

#include <gio/gio.h>

#include <string>

#include "platform/error.h"

namespace tovrin {

void moveToTrash(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  const gboolean trashed = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (trashed) return;
  const std::string message = error ? error->message : "the file could not be moved to the Trash";
  g_clear_error(&error);
  throw Error(ErrorCase::trashFailed, Error::Described{message});
}

std::filesystem::path homeTrashFolder() {
  return std::filesystem::path(g_get_user_data_dir()) / "Trash";
}

}  // namespace tovrin
