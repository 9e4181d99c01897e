// Entry points of the in-process COM server NimFileContext.dll: the DLL entry
// point, the class object, the unload check and self-registration.

#include "shellext/ClassId.h"
#include "shellext/Module.h"
#include "shellext/NimClassFactory.h"

#include <windows.h>
#include <new>
#include <objbase.h>
#include <strsafe.h>

using shellext::Module;

namespace {

constexpr DWORD PathCapacity = MAX_PATH; // 260 characters

HRESULT lastErrorResult()
{
    const DWORD error = GetLastError();
    // A failure can leave the error code at ERROR_SUCCESS, and HRESULT_FROM_WIN32 of that would be
    // S_OK; E_FAIL keeps the result a failure.
    return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
}

// Full path of this DLL; fails when the module cannot name itself or the path
// does not fit.
HRESULT modulePath(wchar_t (&path)[PathCapacity])
{
    // Cleared first so that lastErrorResult does not pick up an older error code.
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetModuleFileNameW(Module::instance(), path, PathCapacity);
    if (n == 0)
        return lastErrorResult();
    // GetModuleFileNameW returns the full capacity when it has to truncate the path, so that value
    // is a failure too.
    if (n >= PathCapacity)
        return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    return S_OK;
}

HRESULT classKeyName(const wchar_t* format, wchar_t (&key)[PathCapacity])
{
    // The braced form needs 39 characters including the null, which fits in 64.
    wchar_t classId[64];
    if (StringFromGUID2(shellext::ClassId, classId, ARRAYSIZE(classId)) == 0)
        return E_FAIL;
    return StringCchPrintfW(key, PathCapacity, format, classId);
}

// Creates or opens HKEY_CLASSES_ROOT\key and sets one REG_SZ value (nullptr:
// the default value), its size counting the terminating null.
HRESULT setStringValue(const wchar_t* key, const wchar_t* name, const wchar_t* data)
{
    HKEY handle = nullptr;
    LONG status = RegCreateKeyExW(HKEY_CLASSES_ROOT, key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                                  &handle, nullptr);
    if (status != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(status);
    const DWORD bytes = static_cast<DWORD>((lstrlenW(data) + 1) * sizeof(wchar_t));
    status = RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data), bytes);
    RegCloseKey(handle);
    return HRESULT_FROM_WIN32(status);
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        Module::setInstance(instance);
        // No per-thread notifications are handled, so none are delivered.
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

STDAPI DllCanUnloadNow()
{
    // S_FALSE keeps the DLL loaded while any factory, menu object or server lock is counted.
    return Module::objectCount() > 0 ? S_FALSE : S_OK;
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualCLSID(rclsid, shellext::ClassId))
        return CLASS_E_CLASSNOTAVAILABLE;
    // Each request gets a new factory; after QueryInterface and Release it is held only by the
    // caller, or deleted when the query fails.
    auto* factory = new (std::nothrow) shellext::NimClassFactory();
    if (factory == nullptr)
        return E_OUTOFMEMORY;
    const HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
}

// Writes the class name under CLSID\{id}, then the DLL path and the Apartment threading model
// under its InprocServer32 subkey; it stops at the first failure and leaves the values already
// written in place.
STDAPI DllRegisterServer()
{
    wchar_t path[PathCapacity];
    HRESULT hr = modulePath(path);
    if (FAILED(hr))
        return hr;

    wchar_t key[PathCapacity];
    if (FAILED(hr = classKeyName(L"CLSID\\%s", key)))
        return hr;
    if (FAILED(hr = setStringValue(key, nullptr, shellext::ClassName)))
        return hr;

    if (FAILED(hr = classKeyName(L"CLSID\\%s\\InprocServer32", key)))
        return hr;
    if (FAILED(hr = setStringValue(key, nullptr, path)))
        return hr;
    return setStringValue(key, L"ThreadingModel", L"Apartment");
}

STDAPI DllUnregisterServer()
{
    wchar_t key[PathCapacity];
    const HRESULT hr = classKeyName(L"CLSID\\%s", key);
    if (FAILED(hr))
        return hr;
    // Removes the class key together with all its subkeys and values.
    const LONG status = RegDeleteTreeW(HKEY_CLASSES_ROOT, key);
    return HRESULT_FROM_WIN32(status);
}
