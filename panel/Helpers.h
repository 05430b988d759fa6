// What the window, the layout and the actions share besides the panel's
// state: finding the panel and its controls, and texts for the screen. It
// calls only the core; nothing here calls back into the window, the layout
// or the actions.
#pragma once

#include "Panel.h"

#include <windows.h>

#include <string>

namespace panel {

Panel* PanelOf(HWND hwnd);
HWND Item(HWND hwnd, int id);
std::wstring WindowText(HWND control);
// The plug-in republishes its value every second: a text that is already
// shown is not set again, so nothing repaints until something changes.
void SetText(HWND control, const std::string& text);
void SetText(HWND control, const std::wstring& text);
// A text of the core's or the plug-in's (ANSI) for the screen, with the
// plug-in's folder in its real characters where the ANSI form lost them.
std::wstring Readable(const Panel& p, const std::string& text);
// At most `limit` characters of `text`: a longer one keeps its start and
// says how long it was.
std::string Shortened(const std::string& text, size_t limit);

// The log shows its last line: new lines keep it in view.
bool LogAtEnd(HWND log);

} // namespace panel
