// The desktop clipboard's current plain text, read through the clipboard
// tools of the session: wl-paste under Wayland, xclip under X11.
#pragma once

#include <optional>
#include <string>

namespace tovrin {

// The clipboard's text as UTF-8. Nothing when there is no display, no tool,
// the tool fails or hangs, the clipboard holds no text, or the text is not
// valid UTF-8. A tool that exits with an error other than "the clipboard is
// empty" (xclip's "Can't open display") is run once more after 300 ms.
std::optional<std::string> readClipboardText();

}  // namespace tovrin
