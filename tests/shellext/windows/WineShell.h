#pragma once

// What the Wine tests share: the installation they lay out in the prefix (a
// directory with non-ASCII characters holding the built NimFileContext.dll and
// a stand-in Velmora.exe), registry reads, child processes and the stand-in's
// launch record.

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace wineshell {

// "C:\Program Files\Velmora Ünïcødé\" (with its trailing backslash).
const std::wstring& installationDirectory();
// installationDirectory() + "NimFileContext.dll".
std::wstring installedDll();
// A scratch directory for selected files, created on first use.
const std::wstring& filesDirectory();
// Directory of the running test program (where the build puts its outputs).
std::wstring buildDirectory();

// Copies the DLL and the stand-in into the installation directory.
void layOutInstallation();

// Creates a file (empty) or a directory below filesDirectory(); returns its path.
std::wstring makeFile(const std::wstring& name);
std::wstring makeDirectory(const std::wstring& name);

// A REG_SZ value under HKEY_CLASSES_ROOT; nullopt when missing or of another type.
std::optional<std::wstring> classesString(const std::wstring& key, const wchar_t* name);
bool classesKeyExists(const std::wstring& key);

// Runs a command line and returns its exit code (-1 when it could not start).
int run(const std::wstring& commandLine);

// The lines the stand-in Velmora.exe recorded: the command line, the working
// directory, then every argument. Waits up to timeoutMs for the record.
std::optional<std::vector<std::wstring>> takeLaunchRecord(DWORD timeoutMs);
void clearLaunchRecord();

std::string narrow(const std::wstring& text); // UTF-8, for test messages

} // namespace wineshell
