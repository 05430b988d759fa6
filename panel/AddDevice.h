// "Add a device...": asks for a name and a port, then the core copies the
// loaded plug-in under that name beside it with a settings file of its own
// (Device.h), and the panel loads the copy. A name or a folder that will not
// do is said, and nothing is made.
#pragma once

#include "Panel.h"

#include <windows.h>

namespace panel {

// The dialog's template in Panel.rc and its controls.
const int kDeviceDialog = 300;
const int kDeviceName = 301;
const int kDevicePort = 302;
const int kDeviceSaid = 303;

void AddADevice(HWND hwnd, Panel& p);

} // namespace panel
