#pragma once

#include <windows.h>

namespace shellext {

// {BFD98515-CD74-48A4-98E2-13D209E3EE4F}: the context-menu handler, the only
// class this server knows.
inline constexpr CLSID ClassId = {0xBFD98515, 0xCD74, 0x48A4, {0x98, 0xE2, 0x13, 0xD2, 0x09, 0xE3, 0xEE, 0x4F}};

// The class's name in the registry.
inline constexpr wchar_t ClassName[] = L"Nimbrel Context Menu";

// The DLL's file name; the installation directory is the registered path
// without it.
inline constexpr wchar_t DllFileName[] = L"NimFileContext.dll";

} // namespace shellext
