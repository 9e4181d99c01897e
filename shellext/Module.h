#pragma once

#include <windows.h>

namespace shellext {

// Process-wide state of the DLL: its own module handle and the count of live
// objects and server locks that keeps it loaded.
class Module {
public:
    static void setInstance(HINSTANCE instance);
    static HINSTANCE instance();

    static void addObject();
    static void releaseObject();
    static long objectCount();
};

} // namespace shellext
