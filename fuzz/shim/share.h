// Shared opens. The native build has no share modes: _SH_DENYRW keeps no
// other opener out (see windows.h).
#pragma once

#include <cstdio>

#define _SH_DENYRW 0x10
FILE* _wfsopen(const wchar_t* path, const wchar_t* mode, int share);
