/* Put before Wine's test source: MinGW's headers give what Wine's own build
 * takes from its include folder (the Windows types with NTSTATUS, the console
 * modes), and the test then includes ntstatus.h itself. */
#define WIN32_NO_STATUS
#include <windows.h>
#include <winternl.h>
#undef WIN32_NO_STATUS
