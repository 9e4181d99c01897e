/*
 * Implements the shell's context-menu handler on top of the shared menu rules. Initialize reads
 * the selected paths into the selection member, QueryContextMenu inserts the entries the rules
 * give for it, and InvokeCommand turns the chosen offset into the parameters member and starts
 * Velmora.exe from the installation directory. The shell has to call Initialize first; on an empty
 * selection QueryContextMenu adds nothing. Each object counts in the module's object count and
 * owns its menu bitmap until its last Release deletes it.
 */
#include "shellext/NimFileContextMenu.h"

#include "config/InstallationDirectory.h"
#include "shellext/Module.h"

#include <shellapi.h>
#include <shlwapi.h>
#include <strsafe.h>

#include <vector>

namespace shellext {

namespace {

// Each byte becomes one UTF-16 unit, which is exact only for ASCII text such as the command
// table's.
std::wstring widen(const char* ascii)
{
    std::wstring out;
    for (; *ascii; ++ascii)
        out.push_back(static_cast<wchar_t>(*ascii));
    return out;
}

// Strict UTF-8 to UTF-16; "" when the text is not valid UTF-8.
std::wstring fromUtf8(const std::string& text)
{
    if (text.empty())
        return {};
    // With no buffer the call returns the length in UTF-16 units; MB_ERR_INVALID_CHARS makes it
    // return 0 for invalid input, which gives the empty result.
    const int n =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), &out[0], n);
    return out;
}

} // namespace

NimFileContextMenu::NimFileContextMenu()
    : refCount(1)
{
    Module::addObject();
    // Stays nullptr when the resource fails to load; the items then appear without a bitmap.
    menuBitmap = static_cast<HBITMAP>(
        LoadImageW(Module::instance(), MAKEINTRESOURCEW(MenuBitmapId), IMAGE_BITMAP, 0, 0, LR_LOADTRANSPARENT));
}

NimFileContextMenu::~NimFileContextMenu()
{
    if (menuBitmap != nullptr)
        DeleteObject(menuBitmap);
    Module::releaseObject();
}

IFACEMETHODIMP NimFileContextMenu::QueryInterface(REFIID riid, void** ppv)
{
    static const QITAB table[] = {
        {&IID_IContextMenu, OFFSETOFCLASS(IContextMenu, NimFileContextMenu)},
        {&IID_IShellExtInit, OFFSETOFCLASS(IShellExtInit, NimFileContextMenu)},
        {nullptr, 0},
    };
    return QISearch(this, table, riid, ppv);
}

IFACEMETHODIMP_(ULONG) NimFileContextMenu::AddRef()
{
    return static_cast<ULONG>(++refCount);
}

IFACEMETHODIMP_(ULONG) NimFileContextMenu::Release()
{
    const long count = --refCount;
    if (count == 0)
        delete this;
    return static_cast<ULONG>(count);
}

IFACEMETHODIMP NimFileContextMenu::Initialize(PCIDLIST_ABSOLUTE, IDataObject* pdtobj, HKEY)
{
    if (pdtobj == nullptr)
        return E_INVALIDARG;
    // Reset first so that an early failure leaves no paths from an earlier Initialize.
    selection = Selection<wchar_t>();

    FORMATETC format = {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium = {};
    if (FAILED(pdtobj->GetData(&format, &medium)))
        return E_FAIL;
    // The lock is held while the paths are read and is released by the GlobalUnlock after reading.
    if (medium.tymed != TYMED_HGLOBAL || GlobalLock(medium.hGlobal) == nullptr) {
        ReleaseStgMedium(&medium);
        return E_FAIL;
    }
    HRESULT hr = E_FAIL;
    try {
        hr = readSelection(static_cast<HDROP>(medium.hGlobal));
    } catch (...) {
        // Out of memory while copying paths: the selection gets no items.
        selection = Selection<wchar_t>();
        hr = E_OUTOFMEMORY;
    }
    GlobalUnlock(medium.hGlobal);
    ReleaseStgMedium(&medium);
    return hr;
}

// Reads every path of the drop list at its full length (no fixed buffer, so a
// long path is never cut into the name of another file) and applies the rules.
HRESULT NimFileContextMenu::readSelection(HDROP drop)
{
    // Index 0xFFFFFFFF asks for the number of files instead of a path.
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    std::vector<SelectedItem<wchar_t>> items;
    items.reserve(count);
    for (UINT i = 0; i < count; ++i) {
        // The length excludes the null, so the buffer gets one more character and the second call
        // can write the whole path.
        const UINT length = DragQueryFileW(drop, i, nullptr, 0);
        std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1, L'\0');
        const UINT written = DragQueryFileW(drop, i, buffer.data(), length + 1);
        SelectedItem<wchar_t> item;
        // The copy is capped at the first call's length in case the second call reports more.
        item.path.assign(buffer.data(), written <= length ? written : length);
        // An empty path is not checked, so it never counts as a directory.
        item.isDirectory = !item.path.empty() && PathIsDirectoryW(item.path.c_str());
        items.push_back(std::move(item));
    }
    selection = examineSelection(items);
    // With E_FAIL the shell does not use this handler for the selection.
    return selection.usable ? S_OK : E_FAIL;
}

IFACEMETHODIMP NimFileContextMenu::QueryContextMenu(HMENU hmenu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast,
                                                    UINT uFlags)
{
    // Only the default item is asked for; this handler has none, so it adds zero items.
    if (uFlags & CMF_DEFAULTONLY)
        return MAKE_HRESULT(SEVERITY_SUCCESS, FACILITY_NULL, 0);

    const auto entries = menuEntries(selection);
    const unsigned highest = highestOffset(entries);
    // Identifiers outside the shell's range would collide with other handlers.
    if (highest == 0 || idCmdLast < idCmdFirst || idCmdLast - idCmdFirst < highest)
        return MAKE_HRESULT(SEVERITY_SUCCESS, FACILITY_NULL, 0);

    UINT position = indexMenu;
    for (const auto& entry : entries) {
        if (entry.separator) {
            InsertMenuW(hmenu, position++, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
            continue;
        }
        const unsigned offset = static_cast<unsigned>(entry.command);
        const std::wstring text = widen(commandText(offset)->menuText);
        // Offsets start at 1, so identifier idCmdFirst itself stays unused; the shell later passes
        // the offset back to InvokeCommand.
        const UINT id = idCmdFirst + offset;
        InsertMenuW(hmenu, position++, MF_BYPOSITION | MF_STRING, id, text.c_str());
        if (entry.bitmap && menuBitmap != nullptr)
            SetMenuItemBitmaps(hmenu, id, MF_BYCOMMAND, menuBitmap, menuBitmap);
    }
    // The count includes the unused offset 0; Decrypt, ManageAccess and GoToPortal give highest 4
    // and a count of 5.
    return MAKE_HRESULT(SEVERITY_SUCCESS, FACILITY_NULL, highest + 1);
}

IFACEMETHODIMP NimFileContextMenu::InvokeCommand(CMINVOKECOMMANDINFO* pici)
{
    // A non-zero high word means lpVerb points to a verb string; only numeric offsets are
    // accepted.
    if (pici == nullptr || HIWORD(reinterpret_cast<UINT_PTR>(pici->lpVerb)) != 0)
        return E_INVALIDARG;
    const unsigned offset = LOWORD(reinterpret_cast<UINT_PTR>(pici->lpVerb));
    const CommandText* text = commandText(offset);
    if (text == nullptr)
        return E_INVALIDARG;
    try {
        // Stored in the member because startVelmora reads it from there.
        parameters = commandParameters(text->command, selection);
    } catch (...) {
        parameters.clear();
        return E_OUTOFMEMORY;
    }
    // Nothing selected for this command (no path, or no batch): start nothing.
    if (parameters.empty())
        return E_FAIL;
    startVelmora();
    return S_OK;
}

void NimFileContextMenu::startVelmora() const
{
    std::wstring directory;
    try {
        // The directory text is read as UTF-8; invalid text or a thrown exception leaves nothing
        // to start.
        directory = fromUtf8(InstallationDirectory());
    } catch (...) {
        return;
    }
    // Without a registration there is no installation to start from.
    if (directory.empty())
        return;
    const std::wstring executable = directory + L"\\Velmora.exe";
    // Lexically the executable's path followed by "\\.." names the installation directory.
    const std::wstring workingDirectory = executable + L"\\..";
    ShellExecuteW(nullptr, L"open", executable.c_str(), parameters.c_str(), workingDirectory.c_str(), SW_SHOW);
}

IFACEMETHODIMP NimFileContextMenu::GetCommandString(UINT_PTR idCmd, UINT uType, UINT*, CHAR* pszName, UINT cchMax)
{
    // Offsets are small numbers; anything above 32 bits is rejected before the narrowing cast.
    const CommandText* text = idCmd <= 0xFFFFFFFFu ? commandText(static_cast<unsigned>(idCmd)) : nullptr;
    if (text == nullptr)
        return E_INVALIDARG;

    switch (uType) {
    case GCS_VALIDATEA:
    case GCS_VALIDATEW:
        // The command exists. A caller that passes a buffer gets the help text too.
        if (pszName != nullptr && cchMax > 0) {
            // GCS_VALIDATEW includes the GCS_UNICODE flag, so its buffer holds wide characters.
            if (uType & GCS_UNICODE)
                StringCchCopyW(reinterpret_cast<wchar_t*>(pszName), cchMax, widen(text->helpText).c_str());
            else
                StringCchCopyA(pszName, cchMax, text->helpText);
        }
        return S_OK;
    case GCS_HELPTEXTW:
    case GCS_VERBW:
        if (pszName == nullptr)
            return E_INVALIDARG;
        // Both the verb and the help-text requests get the help text; cchMax counts wide
        // characters, and StringCchCopyW truncates to it and reports the shortfall.
        return StringCchCopyW(reinterpret_cast<wchar_t*>(pszName), cchMax, widen(text->helpText).c_str());
    case GCS_HELPTEXTA:
    case GCS_VERBA:
        // A byte buffer of cchMax bytes: the help text is ASCII, copied as bytes.
        if (pszName == nullptr)
            return E_INVALIDARG;
        return StringCchCopyA(pszName, cchMax, text->helpText);
    default:
        return E_INVALIDARG;
    }
}

} // namespace shellext
