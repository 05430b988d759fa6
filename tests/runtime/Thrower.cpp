// A module linked as the plug-in is, with a static libgcc, that throws an
// exception and catches it itself: what any path of the plug-in would do if
// it threw. Under the shared runtime that ends the process.

#include <windows.h>

extern "C" __declspec(dllexport) int ThrowAndCatch() {
    try {
        throw 7;
    } catch (int caught) {
        return caught;
    }
}
