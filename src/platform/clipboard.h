// The desktop clipboard's current plain text, read through the clipboard
// tools of the session: wl-paste under Wayland, xclip under X11, and xclip
// also under Wayland when wl-paste is missing or cannot reach a compositor.
#pragma once

#include <optional>
#include <string>

#include "platform/error.h"

namespace tovrin {

class ClipboardError : public Error {
 public:
  using Case = ErrorCase;
  // noClipboardTool: none of the clipboard tools the session calls for is
  // installed.
  explicit ClipboardError(Case kind);
};

// The clipboard's text as UTF-8. Nothing when there is no display, the
// tool fails or hangs, the clipboard holds no text, or the text is not valid
// UTF-8. Under Wayland (WAYLAND_DISPLAY) wl-paste is asked first; when it is
// missing or gives no answer and DISPLAY is set, xclip is asked; a clipboard
// wl-paste reports empty is an answer. A tool that exits with an error other
// than "the clipboard is empty" (xclip's "Can't open display") is run once
// more after 300 ms. Throws ClipboardError(noClipboardTool) when a display is set but
// none of the tools for it can be started. The tools run without a shell.
std::optional<std::string> readClipboardText();

}  // namespace tovrin
