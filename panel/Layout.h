// The layout, from the system's message font at the window's DPI: every
// size is in dialog units of that font.
#pragma once

#include "Panel.h"

#include <windows.h>

#include <string>

namespace panel {

UINT WindowDpi(HWND hwnd);
void AdjustForDpi(RECT* box, DWORD style, DWORD exStyle, UINT dpi);
int MetricForDpi(int index, UINT dpi);

int DlgX(const Panel& p, int units);
int DlgY(const Panel& p, int units);
int StringWidth(HWND hwnd, HFONT font, const std::wstring& text);

// The message font at the panel's DPI, given to every control.
void MakeFont(HWND hwnd, Panel& p);
// Lays the controls out in rows; returns the smallest client width that
// holds every row whole. `apply` false: measure only.
int Layout(HWND hwnd, Panel& p, int width, int height, bool apply);
// The height that shows the timeline's rows whole.
int TimelineHeight(const Panel& p);
void Relayout(HWND hwnd);
// As many lines for the verdict and the variable's text as they need at
// their widths; lays the window out again when that changes.
void FitTexts(HWND hwnd, Panel& p);
void SetStatusParts(HWND hwnd, Panel& p);

} // namespace panel
