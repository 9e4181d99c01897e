#pragma once

// Helpers shared by the Windows sources of this folder; not part of the interface.
#ifdef _WIN32

#include <windows.h>

#include <string>

namespace platform {
namespace win {

// The shell extension's class, whose registration names the installation.
extern const wchar_t* const kExtensionClassId; // {BFD98515-CD74-48A4-98E2-13D209E3EE4F}
constexpr size_t kExtensionDllNameLength = 18; // "NimFileContext.dll"

std::wstring toWide(const std::string& utf8);
std::string toUtf8(const std::wstring& wide);

// Full path of the running executable; empty on failure.
std::wstring executablePath();

} // namespace win
} // namespace platform

#endif
