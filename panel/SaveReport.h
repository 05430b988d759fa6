// "Save a report...": one file with everything the panel holds that helps
// with a problem (the core's Report.h makes its words), saved where the user
// chooses, Documents by default; the panel says where and offers its folder.
#pragma once

#include "Panel.h"

#include <windows.h>

namespace panel {

void SaveAReport(HWND hwnd, Panel& p);

// After a check's step: its result, once, for the report.
void NoteCheckResult(Panel& p);

} // namespace panel
