/* Wine's test header formats some of its messages with ntdll's debug
 * helper, which MinGW's import libraries do not name: found at run time. */
#include <windows.h>

const char* __cdecl __wine_dbg_strdup(const char* str) {
    typedef const char*(__cdecl * Strdup)(const char*);
    static Strdup strdupInNtdll;
    if (!strdupInNtdll)
        strdupInNtdll =
            (Strdup)(void*)GetProcAddress(GetModuleHandleA("ntdll.dll"), "__wine_dbg_strdup");
    return strdupInNtdll ? strdupInNtdll(str) : str;
}
