// The desktop clipboard's current plain text, read through the clipboard
// tools of the session: wl-paste under Wayland, xclip under X11.
#pragma once

#include <optional>
#include <string>

namespace tovrin {

// The clipboard's text as UTF-8. Nothing when there is no display, no tool,
// the tool fails or hangs, the clipboard holds no text, or the text is not
// valid UTF-8.
std::optional<std::string> readClipboardText();

}  // namespace tovrin
