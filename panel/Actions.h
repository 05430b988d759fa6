// What the panel does with the plug-in (loading it, the port row, the
// toggles and the command box), and how it shows the plug-in's state.
#pragma once

#include "Panel.h"

#include <windows.h>

#include <string>

namespace panel {

// The lamps and the variable's line from the variable's last state.
// A lamp's input as the core reads the last publication: -1 unknown
// (disconnected, cleared, not a bit set), 0 off, 1 on. The lamps' texts
// and their colours both come from it.
int LampState(const Panel& p, unsigned long bit);
void ShowVariable(HWND hwnd, Panel& p);
// The RTS and DTR toggles from what the panel knows of the lines.
void ShowLines(HWND hwnd, Panel& p);
void ShowStatusBar(HWND hwnd, Panel& p);
// Connect's text, what is enabled and shown, the title.
void ShowConnection(HWND hwnd, Panel& p);

// The check's verdict under the port row, and as many lines for it as it
// needs at the row's width.
void ShowVerdict(HWND hwnd, Panel& p);
// Lists the ports afresh, with the file's port selected; `keepChoice` keeps
// the user's choice while its port is there.
void FillPorts(HWND hwnd, Panel& p, bool keepChoice);
void OnPortChosen(HWND hwnd, Panel& p);
void UseSelectedPort(HWND hwnd, Panel& p);
// The plug-in reads its settings file again (GetPhoneSettings), as the host
// does when they change.
void Reload(HWND hwnd, Panel& p);
// The settings file examined again, for a verdict true to it now.
void Recheck(HWND hwnd, Panel& p);

void Unload(Panel& p);
// Loads the plug-in at `path` in place of the one loaded, registers as the
// host and reads the settings; the port stays closed until Connect.
void Load(HWND hwnd, Panel& p, std::wstring path);
void ChooseAndLoad(HWND hwnd, Panel& p);
void ConnectOrDisconnect(HWND hwnd, Panel& p);
// A toggle's click: raises a line that is not known to be on, else drops it.
void Toggle(HWND hwnd, Panel& p, int id);
// Sends SET RTS or SET DTR, on or off, and follows it as a toggle's click.
void SendLine(HWND hwnd, Panel& p, int id, bool on);
void SendCommandBox(HWND hwnd, Panel& p);
// A command's call has returned: the toggles and the status bar follow it;
// false for a call already followed.
bool OnSendDone(HWND hwnd, Panel& p, WPARAM serial);
// The action deferred while a command waited, once no command waits.
void RunDeferred(HWND hwnd, Panel& p);
// A Disconnect, a load or close waits: the port is about to close.
bool PortLeaving(const Panel& p);
// Marks the panel closing and waits for a command's call; only where the
// window is gone already.
void CloseOnceSent(HWND hwnd, Panel& p);
// The command box's history: older entries with Up, newer with Down.
void StepHistory(HWND hwnd, Panel& p, bool older);
// Ring, Pull, Plug back and Busy: the loopback plug's or the far end's.
void PortAction(HWND hwnd, Panel& p, int id, HWND control);

} // namespace panel
