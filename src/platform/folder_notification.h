// The run's closing notification with an "open folder" button. A small
// detached process posts it and waits for the click, so that the run ends
// as it always does and the button still works afterwards.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

// The hidden first argument that makes the program the waiter.
inline constexpr std::string_view kFolderWaiterArgument = "--folder-notification-waiter";

// The action key of the button (notice::kOpenFolderLabel) that opens the
// folders.
inline constexpr char kOpenFolderAction[] = "open-folder";

// Starts the waiter, which posts `body` (ready for the server) with the
// button and the image-path hint of the first page, and waits for it to
// have done so. True once the notification has gone to the server (or the
// waiter tried); false when nothing was sent and the caller should post it.
bool postFolderNotification(const std::string& body,
                            const std::vector<std::filesystem::path>& folders);

// The waiter's process entry: argv as postFolderNotification makes it,
// descriptor 3 the pipe it reports on. Returns the exit status.
int runFolderWaiter(int argc, char** argv);

// The file URI of the first file, in name order, of `folder`; empty when
// it holds none.
std::string firstPageUri(const std::filesystem::path& folder);

// The file URI of `path` (percent-encoded where it must be).
std::string fileUri(const std::filesystem::path& path);

}  // namespace tovrin
