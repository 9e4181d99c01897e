// Plays the Windows shell against the built NimFileContext.dll under Wine:
// registration through regsvr32, class objects, a real data object carrying a
// file list and a real menu. NimFileContextCommandTest.cpp holds the command
// strings and the command lines a stand-in Velmora.exe receives.

#include "DropDataObject.h"
#include "NimFileContextShell.h"
#include "WineShell.h"

#include "config/InstallationDirectory.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <strsafe.h>

#include <cstring>
#include <string>
#include <vector>

using namespace wineshell;

namespace {

// Registry paths under the classes root for the handler's class and for its in-process server.
const wchar_t ClassKey[] = L"CLSID\\{BFD98515-CD74-48A4-98E2-13D209E3EE4F}";
const wchar_t ServerKey[] = L"CLSID\\{BFD98515-CD74-48A4-98E2-13D209E3EE4F}\\InprocServer32";

using CanUnloadFn = HRESULT(WINAPI*)();
using GetClassObjectFn = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
using RegisterFn = HRESULT(WINAPI*)();

// DLL entry points, resolved once in the environment's SetUp. The tests call them directly on the
// module this process loaded.
struct Exports {
    HMODULE module = nullptr;
    CanUnloadFn canUnloadNow = nullptr;
    GetClassObjectFn getClassObject = nullptr;
    RegisterFn registerServer = nullptr;
    RegisterFn unregisterServer = nullptr;
};
Exports dll;

// GetProcAddress's generic type, converted through the one type that may hold any.
template <class Function> Function entryPoint(HMODULE module, const char* name)
{
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// Builds a regsvr32 command line with the installed DLL path in quotes. /s suppresses dialogs and
// /u unregisters.
std::wstring regsvr32(const wchar_t* options)
{
    return std::wstring(L"regsvr32.exe ") + options + L" \"" + installedDll() + L"\"";
}

// Lays out the installation, registers it as an installer would, and loads the
// DLL into this process for the direct calls.
class Installation : public ::testing::Environment {
public:
    void SetUp() override
    {
        // An empty value removes the variable from this process's environment before any test
        // runs.
        _wputenv(L"VELMORA_HOME=");
        // An apartment-threaded COM thread, matching the Apartment threading model that the
        // registration writes.
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        layOutInstallation();
        // Registration runs in a separate regsvr32 process, as an installer would run it, and its
        // exit code must be 0.
        ASSERT_EQ(run(regsvr32(L"/s")), 0);
        // Loaded from the same path that the registration records.
        dll.module = LoadLibraryW(installedDll().c_str());
        ASSERT_NE(dll.module, nullptr);
        dll.canUnloadNow = entryPoint<CanUnloadFn>(dll.module, "DllCanUnloadNow");
        dll.getClassObject = entryPoint<GetClassObjectFn>(dll.module, "DllGetClassObject");
        dll.registerServer = entryPoint<RegisterFn>(dll.module, "DllRegisterServer");
        dll.unregisterServer = entryPoint<RegisterFn>(dll.module, "DllUnregisterServer");
    }
    void TearDown() override
    {
        // Unregisters at the end; the result is not checked.
        run(regsvr32(L"/u /s"));
        CoUninitialize();
    }
};
// gtest takes ownership of the environment and runs its SetUp before any test.
const auto* const installation = ::testing::AddGlobalTestEnvironment(new Installation);

// ---- Exports and registration ------------------------------------------------

TEST(Exports, EntryPointsInOrdinalOrder)
{
    // Names listed in the order of ordinals 1 to 4.
    const char* names[] = {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer"};
    for (WORD ordinal = 1; ordinal <= 4; ++ordinal) {
        FARPROC byName = GetProcAddress(dll.module, names[ordinal - 1]);
        ASSERT_NE(byName, nullptr) << names[ordinal - 1];
        // Looking up an entry point by ordinal must give the same address as looking it up by
        // name.
        EXPECT_EQ(GetProcAddress(dll.module, MAKEINTRESOURCEA(ordinal)), byName) << names[ordinal - 1];
    }
}

TEST(Registration, WritesTheClassKeys)
{
    // nullptr reads the key's default value.
    EXPECT_EQ(classesString(ClassKey, nullptr), std::wstring(L"Nimbrel Context Menu"));
    EXPECT_EQ(classesString(ServerKey, nullptr), installedDll());
    EXPECT_EQ(classesString(ServerKey, L"ThreadingModel"), std::wstring(L"Apartment"));
}

TEST(Registration, RegisteredPathNamesTheInstallationDirectory)
{
    const auto path = classesString(ServerKey, nullptr);
    ASSERT_TRUE(path.has_value());
    // 18 is the length of NimFileContext.dll. What precedes it must be exactly the installation
    // directory, trailing backslash included.
    ASSERT_GT(path->size(), 18u);
    EXPECT_EQ(path->substr(path->size() - 18), L"NimFileContext.dll");
    EXPECT_EQ(path->substr(0, path->size() - 18), installationDirectory());
    // The shared configuration code finds the same directory, in UTF-8.
    EXPECT_EQ(InstallationDirectory(), narrow(installationDirectory()));
}

TEST(Registration, UnregisterRemovesTheWholeClassKey)
{
    // Unregisters in the middle of the run. The test registers again below, so later tests still
    // find the class.
    ASSERT_EQ(run(regsvr32(L"/u /s")), 0);
    EXPECT_FALSE(classesKeyExists(ClassKey));
    IUnknown* unknown = nullptr;
    // With the class key gone, COM cannot find the class at all.
    EXPECT_EQ(
        CoCreateInstance(ClassId, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&unknown)),
        REGDB_E_CLASSNOTREG);

    // Registering again, in this process, restores every value.
    ASSERT_EQ(dll.registerServer(), S_OK);
    EXPECT_EQ(classesString(ClassKey, nullptr), std::wstring(L"Nimbrel Context Menu"));
    EXPECT_EQ(classesString(ServerKey, nullptr), installedDll());
    EXPECT_EQ(classesString(ServerKey, L"ThreadingModel"), std::wstring(L"Apartment"));
    // Registering twice is harmless.
    EXPECT_EQ(dll.registerServer(), S_OK);
    EXPECT_EQ(classesString(ServerKey, nullptr), installedDll());
}

// ---- Class object and unloading ----------------------------------------------

TEST(ClassObject, OtherClassesAreNotAvailable)
{
    // The same as ClassId except for the last byte.
    const CLSID other = {0xBFD98515, 0xCD74, 0x48A4, {0x98, 0xE2, 0x13, 0xD2, 0x09, 0xE3, 0xEE, 0x50}};
    // An interface id passed as a class id is refused like any unknown class.
    for (const CLSID* clsid : {&other, &CLSID_NULL, &IID_IClassFactory}) {
        // Preset to a non-null value, so the test can see the out pointer cleared on failure.
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(dll.getClassObject(*clsid, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
        EXPECT_EQ(object, nullptr);
    }
    EXPECT_EQ(dll.canUnloadNow(), S_OK); // nothing was created
}

TEST(ClassObject, FactoryAnswersItsInterfaces)
{
    IClassFactory* factory = nullptr;
    ASSERT_EQ(dll.getClassObject(ClassId, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    // A live factory on its own keeps the module from unloading.
    EXPECT_EQ(dll.canUnloadNow(), S_FALSE);

    IUnknown* unknown = nullptr;
    ASSERT_EQ(factory->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    // The factory's IUnknown is the same pointer as the factory itself.
    EXPECT_EQ(static_cast<void*>(unknown), static_cast<void*>(factory));
    unknown->Release();
    void* none = reinterpret_cast<void*>(1);
    // The factory does not answer the handler's interfaces.
    EXPECT_EQ(factory->QueryInterface(IID_IContextMenu, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);

    // No aggregation; the handler answers both of its interfaces.
    IContextMenu* menu = nullptr;
    // A non-null outer unknown requests aggregation. This is refused and leaves menu null.
    EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(factory), IID_IContextMenu,
                                      reinterpret_cast<void**>(&menu)),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(menu, nullptr);
    // Asking the factory to create the handler as IClassFactory fails.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, reinterpret_cast<void**>(&menu)), E_NOINTERFACE);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IContextMenu, reinterpret_cast<void**>(&menu)), S_OK);
    IShellExtInit* init = nullptr;
    ASSERT_EQ(menu->QueryInterface(IID_IShellExtInit, reinterpret_cast<void**>(&init)), S_OK);
    IUnknown* viaMenu = nullptr;
    IUnknown* viaInit = nullptr;
    menu->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&viaMenu));
    init->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&viaInit));
    EXPECT_EQ(viaMenu, viaInit); // one object identity
    viaMenu->Release();
    viaInit->Release();
    // Release returning 0 shows the factory held no other references.
    EXPECT_EQ(factory->Release(), 0u);
    EXPECT_EQ(dll.canUnloadNow(), S_FALSE); // the handler is still alive
    init->Release();
    // init is released first, so the menu's Release drops the last reference and returns 0.
    EXPECT_EQ(menu->Release(), 0u);
    // With no objects and no lock left, the module may unload.
    EXPECT_EQ(dll.canUnloadNow(), S_OK);
}

TEST(ClassObject, LockServerKeepsTheModuleLoaded)
{
    // Requires that nothing from earlier tests is still alive.
    ASSERT_EQ(dll.canUnloadNow(), S_OK);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(dll.getClassObject(ClassId, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    // The lock is counted separately from object references, so it outlives the factory released
    // next.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory->Release();
    EXPECT_EQ(dll.canUnloadNow(), S_FALSE); // only the lock is left

    ASSERT_EQ(dll.getClassObject(ClassId, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    // The unlock goes through a second factory, so the lock is module-wide rather than tied to the
    // factory that took it.
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(dll.canUnloadNow(), S_FALSE); // the factory is alive
    factory->Release();
    EXPECT_EQ(dll.canUnloadNow(), S_OK);
}

// ---- The handler as the shell drives it --------------------------------------

struct MenuLine {
    // One menu item as readMenu reports it. For a separator, only the flag carries meaning.
    bool separator = false;
    UINT id = 0;
    std::wstring text;
    bool bitmap = false;

    bool operator==(const MenuLine& o) const
    {
        return separator == o.separator && id == o.id && text == o.text && bitmap == o.bitmap;
    }
};

// Prints a line in gtest failure messages; a separator prints as just the word.
void PrintTo(const MenuLine& l, std::ostream* os)
{
    if (l.separator)
        *os << "separator";
    else
        *os << l.id << " \"" << narrow(l.text) << "\"" << (l.bitmap ? " bitmap" : "");
}

MenuLine sep()
{
    return {true, 0, L"", false};
}
// Offsets 1 to 5 map to identifiers starting at FirstId + 1, where the handler places them.
MenuLine line(UINT offset, const wchar_t* text, bool bitmap)
{
    return {false, FirstId + offset, text, bitmap};
}

// Reads the items by position, in menu order.
std::vector<MenuLine> readMenu(HMENU menu)
{
    std::vector<MenuLine> lines;
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        wchar_t text[256] = {};
        MENUITEMINFOW info = {};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STRING | MIIM_CHECKMARKS;
        info.dwTypeData = text;
        // One less than the 256-character buffer, leaving room for the terminator.
        info.cch = 255;
        EXPECT_TRUE(GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info));
        MenuLine l;
        l.separator = (info.fType & MFT_SEPARATOR) != 0;
        // Separators are reported with id 0 and empty text, whatever the menu stores, so they
        // compare equal to sep().
        l.id = l.separator ? 0 : info.wID;
        l.text = l.separator ? L"" : text;
        // An item counts as having a bitmap only when its checked and unchecked bitmaps are the
        // same non-null handle.
        l.bitmap = info.hbmpChecked != nullptr && info.hbmpChecked == info.hbmpUnchecked;
        lines.push_back(l);
    }
    return lines;
}

struct MenuCase {
    const char* name;
    std::vector<std::pair<std::wstring, bool>> files; // name, is a directory
    // The expected result of Initialize for the selection.
    HRESULT initResult;
    std::vector<MenuLine> lines;
    // The expected HRESULT of QueryContextMenu; the cases below derive its code field from the
    // items' offsets.
    HRESULT queryResult;
};

void PrintTo(const MenuCase& c, std::ostream* os)
{
    *os << c.name;
}

// Creates each entry as a directory or a file and returns the paths in the same order.
std::vector<std::wstring> makeSelection(const std::vector<std::pair<std::wstring, bool>>& files)
{
    std::vector<std::wstring> paths;
    for (const auto& f : files)
        paths.push_back(f.second ? makeDirectory(f.first) : makeFile(f.first));
    return paths;
}

class HandlerMenu : public ::testing::TestWithParam<MenuCase> { };

TEST_P(HandlerMenu, FillsTheShellMenu)
{
    const auto& c = GetParam();
    Handler h(makeSelection(c.files));
    ASSERT_NE(h.menu, nullptr);
    EXPECT_EQ(h.initResult, c.initResult);
    // GetData's medium must already be released by the time Initialize returns.
    EXPECT_EQ(DropDataObject::outstandingMedia(), 0); // the medium was released

    HMENU menu = CreatePopupMenu();
    // Inserted at position 0 with a wide identifier range, so only the selection decides which
    // items appear.
    EXPECT_EQ(h.menu->QueryContextMenu(menu, 0, FirstId, FirstId + 0x7000, CMF_NORMAL), c.queryResult);
    EXPECT_EQ(readMenu(menu), c.lines);
    DestroyMenu(menu);
}

const MenuLine encrypt = line(1, L"Encrypt", true);
const MenuLine decrypt = line(2, L"Decrypt", true);
const MenuLine grant = line(3, L"Grant New Access", false);
const MenuLine portal = line(4, L"Go to Portal", false);
const MenuLine batch = line(5, L"Encrypt Selected Files", true);
// Success with code 0, the result when no item is added.
const HRESULT NoItems = MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0);

INSTANTIATE_TEST_SUITE_P(
    Selections, HandlerMenu,
    ::testing::Values(MenuCase{"OnePlainFile",
                               {{L"plain \u00E9t\u00E9.txt", false}},
                               S_OK,
                               {sep(), encrypt, sep()},
                               MAKE_HRESULT(SEVERITY_SUCCESS, 0, 2)},
                      MenuCase{"OneVelmFile",
                               {{L"report.pdf.AAAAAAAAAAAA.velm", false}},
                               S_OK,
                               {sep(), decrypt, grant, portal, sep()},
                               MAKE_HRESULT(SEVERITY_SUCCESS, 0, 5)},
                      MenuCase{"UpperCaseExtensionIsPlain",
                               {{L"upper.VELM", false}},
                               S_OK,
                               {sep(), encrypt, sep()},
                               MAKE_HRESULT(SEVERITY_SUCCESS, 0, 2)},
                      MenuCase{"TwoPlainOneVelm",
                               {{L"one.txt", false}, {L"sealed.velm", false}, {L"two.txt", false}},
                               S_OK,
                               {sep(), batch, sep()},
                               MAKE_HRESULT(SEVERITY_SUCCESS, 0, 6)},
                      MenuCase{"OnlyVelmFiles", {{L"a.velm", false}, {L"b.velm", false}}, E_FAIL, {}, NoItems},
                      MenuCase{"OneDirectory", {{L"folder", true}}, E_FAIL, {}, NoItems},
                      MenuCase{"DirectoryNamedVelm", {{L"folder.velm", true}}, E_FAIL, {}, NoItems},
                      MenuCase{"DirectoriesSkipped",
                               {{L"folder", true}, {L"three.txt", false}},
                               S_OK,
                               {sep(), batch, sep()},
                               MAKE_HRESULT(SEVERITY_SUCCESS, 0, 6)},
                      MenuCase{"OnlyDirectories", {{L"folder", true}, {L"folder.velm", true}}, E_FAIL, {}, NoItems}),
    [](const auto& info) { return std::string(info.param.name); });

// The data object the shell itself makes for a selection in a folder.
TEST(HandlerInit, WorksWithTheShellsOwnDataObject)
{
    // Two plain files and one .velm file, all created in the files directory.
    const std::vector<std::wstring> names = {L"shell one.txt", L"shell two \u00E9.txt", L"shell.velm"};
    for (const auto& n : names)
        makeFile(n);
    IShellFolder* desktop = nullptr;
    ASSERT_EQ(SHGetDesktopFolder(&desktop), S_OK);
    PIDLIST_RELATIVE folderPidl = nullptr;
    std::wstring dir = filesDirectory();
    // ParseDisplayName takes a writable string, hence the pointer into a local copy.
    ASSERT_EQ(desktop->ParseDisplayName(nullptr, nullptr, &dir[0], nullptr, &folderPidl, nullptr), S_OK);
    IShellFolder* folder = nullptr;
    ASSERT_EQ(desktop->BindToObject(folderPidl, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&folder)), S_OK);
    std::vector<PITEMID_CHILD> children;
    // Each name is copied for the same reason, to get a writable pointer.
    for (auto n : names) {
        PIDLIST_RELATIVE child = nullptr;
        ASSERT_EQ(folder->ParseDisplayName(nullptr, nullptr, &n[0], nullptr, &child, nullptr), S_OK);
        children.push_back(reinterpret_cast<PITEMID_CHILD>(child));
    }
    IDataObject* data = nullptr;
    // The shell's own data object for the three children, not a DropDataObject.
    ASSERT_EQ(folder->GetUIObjectOf(nullptr, static_cast<UINT>(children.size()),
                                    const_cast<PCUITEMID_CHILD_ARRAY>(children.data()), IID_IDataObject, nullptr,
                                    reinterpret_cast<void**>(&data)),
              S_OK);

    IShellExtInit* init = nullptr;
    ASSERT_EQ(
        CoCreateInstance(ClassId, nullptr, CLSCTX_INPROC_SERVER, IID_IShellExtInit, reinterpret_cast<void**>(&init)),
        S_OK);
    // The folder's PIDL is passed as the shell would pass it, unlike the null that the Handler
    // helper passes.
    EXPECT_EQ(init->Initialize(folderPidl, data, nullptr), S_OK);
    IContextMenu* menu = nullptr;
    init->QueryInterface(IID_IContextMenu, reinterpret_cast<void**>(&menu));
    HMENU hmenu = CreatePopupMenu();
    // Two plain files and one .velm give the batch item, with code 6 as in the menu cases.
    EXPECT_EQ(menu->QueryContextMenu(hmenu, 0, FirstId, FirstId + 100, CMF_NORMAL), MAKE_HRESULT(0, 0, 6));
    ASSERT_EQ(GetMenuItemCount(hmenu), 3);
    // The middle item, between the two separators.
    EXPECT_EQ(GetMenuItemID(hmenu, 1), FirstId + 5);
    DestroyMenu(hmenu);

    clearLaunchRecord();
    CMINVOKECOMMANDINFO info = {};
    info.cbSize = sizeof info;
    info.lpVerb = MAKEINTRESOURCEA(5);
    ASSERT_EQ(menu->InvokeCommand(&info), S_OK);
    const auto record = takeLaunchRecord(15000);
    ASSERT_TRUE(record.has_value());
    // The three leading entries plus three arguments.
    ASSERT_EQ(record->size(), 6u);
    // Only the two plain files appear, joined with the separator; the .velm file is left out.
    EXPECT_EQ((*record)[5], filesDirectory() + names[0] + L",,,:::,,," + filesDirectory() + names[1]);

    menu->Release();
    init->Release();
    data->Release();
    // The child and folder PIDLs are task memory, so they are freed with CoTaskMemFree.
    for (auto c : children)
        CoTaskMemFree(c);
    CoTaskMemFree(folderPidl);
    folder->Release();
    desktop->Release();
}

TEST(HandlerInit, RefusesMissingData)
{
    IShellExtInit* init = nullptr;
    ASSERT_EQ(
        CoCreateInstance(ClassId, nullptr, CLSCTX_INPROC_SERVER, IID_IShellExtInit, reinterpret_cast<void**>(&init)),
        S_OK);
    // A null data object is refused outright.
    EXPECT_EQ(init->Initialize(nullptr, nullptr, nullptr), E_INVALIDARG);
    init->Release();

    // A data object that offers no CF_HDROP fails initialisation, and the handler then adds
    // nothing.
    Handler noDrop({makeFile(L"x.txt")}, false);
    EXPECT_EQ(noDrop.initResult, E_FAIL);
    HMENU menu = CreatePopupMenu();
    EXPECT_EQ(noDrop.menu->QueryContextMenu(menu, 0, FirstId, FirstId + 100, CMF_NORMAL), NoItems);
    EXPECT_EQ(GetMenuItemCount(menu), 0);
    DestroyMenu(menu);
}

TEST(HandlerMenuPlacement, InsertsAtTheGivenPositionAndHonoursFlags)
{
    Handler h({makeFile(L"placed.txt")});
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, 1, L"Open");
    AppendMenuW(menu, MF_STRING, 2, L"Properties");

    // Default-only requests add nothing.
    EXPECT_EQ(h.menu->QueryContextMenu(menu, 1, FirstId, FirstId + 100, CMF_DEFAULTONLY), NoItems);
    // Nothing was added for CMF_DEFAULTONLY.
    EXPECT_EQ(GetMenuItemCount(menu), 2);

    // With CMF_NORMAL the three lines go in at position 1, between the two existing items.
    EXPECT_EQ(h.menu->QueryContextMenu(menu, 1, FirstId, FirstId + 100, CMF_NORMAL), MAKE_HRESULT(0, 0, 2));
    EXPECT_EQ(
        readMenu(menu),
        (std::vector<MenuLine>{{false, 1, L"Open", false}, sep(), encrypt, sep(), {false, 2, L"Properties", false}}));
    DestroyMenu(menu);

    // A range of identifiers too small for the items gets none.
    menu = CreatePopupMenu();
    // idCmdLast equal to FirstId leaves no room for FirstId + 1, the first item's identifier.
    EXPECT_EQ(h.menu->QueryContextMenu(menu, 0, FirstId, FirstId, CMF_NORMAL), NoItems);
    EXPECT_EQ(GetMenuItemCount(menu), 0);
    DestroyMenu(menu);
}

} // namespace
