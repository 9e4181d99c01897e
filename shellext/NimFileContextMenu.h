#pragma once

#include "shellext/MenuRules.h"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <atomic>
#include <string>

namespace shellext {

// The shell's context-menu handler for files: examines the selection handed to
// Initialize, adds the program's items, and starts Velmora.exe from the
// installation directory with the chosen command.
class NimFileContextMenu final : public IShellExtInit, public IContextMenu {
public:
    // Resource identifier of the 16 x 16 menu bitmap.
    static constexpr int MenuBitmapId = 201;

    NimFileContextMenu();

    NimFileContextMenu(const NimFileContextMenu&) = delete;
    NimFileContextMenu& operator=(const NimFileContextMenu&) = delete;

    // IUnknown
    IFACEMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    IFACEMETHODIMP_(ULONG) AddRef() override;
    IFACEMETHODIMP_(ULONG) Release() override;

    // IShellExtInit
    IFACEMETHODIMP Initialize(PCIDLIST_ABSOLUTE pidlFolder, IDataObject* pdtobj, HKEY hkeyProgID) override;

    // IContextMenu
    IFACEMETHODIMP QueryContextMenu(HMENU hmenu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast, UINT uFlags) override;
    IFACEMETHODIMP InvokeCommand(CMINVOKECOMMANDINFO* pici) override;
    IFACEMETHODIMP GetCommandString(UINT_PTR idCmd, UINT uType, UINT* pReserved, CHAR* pszName, UINT cchMax) override;

private:
    ~NimFileContextMenu();

    HRESULT readSelection(HDROP drop);
    void startVelmora() const;

    std::atomic<long> refCount;
    HBITMAP menuBitmap = nullptr;
    Selection<wchar_t> selection;
    std::wstring parameters;
};

} // namespace shellext
