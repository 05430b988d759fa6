// What the panel does with the plug-in (loading it, the port row, the
// toggles and the command box), and how it shows the plug-in's state.
#pragma once

#include "Panel.h"

#include <windows.h>

#include <string>

namespace panel {

// The lamps and the variable's line from the variable's last state.
void ShowVariable(HWND hwnd, Panel& p);
void ShowStatusBar(HWND hwnd, Panel& p);
void ReleaseToggles(HWND hwnd);
// Connect's text, what is enabled and shown, the title.
void ShowConnection(HWND hwnd, Panel& p);

// The check's verdict under the port row.
void ShowVerdict(HWND hwnd, Panel& p);
void FillPorts(HWND hwnd, Panel& p);
void UseSelectedPort(HWND hwnd, Panel& p);

void Unload(Panel& p);
// Loads the plug-in at `path` in place of the one loaded, registers as the
// host and reads the settings; the port stays closed until Connect.
void Load(HWND hwnd, Panel& p, std::wstring path);
void ChooseAndLoad(HWND hwnd, Panel& p);
void ConnectOrDisconnect(HWND hwnd, Panel& p);
// A toggle sends SET on when pushed and off when released; a port that is
// not open puts it back.
void Toggle(HWND hwnd, Panel& p, int id, const char* line);
void SendCommandBox(HWND hwnd, Panel& p);
// Ring, Pull, Plug back and Busy: the loopback plug's or the far end's.
void PortAction(Panel& p, int id, HWND control);

} // namespace panel
