/*
 * Implements the COM class factory for the context-menu handler. A factory starts with one
 * reference held by its creator and counts in the module's object count until its last Release
 * deletes it. Each CreateInstance builds a new menu object and returns it through QueryInterface
 * with the requested interface.
 */
#include "shellext/NimClassFactory.h"

#include "shellext/Module.h"
#include "shellext/NimFileContextMenu.h"

#include <new>
#include <shlwapi.h>

namespace shellext {

NimClassFactory::NimClassFactory()
    : refCount(1)
{
    Module::addObject();
}

NimClassFactory::~NimClassFactory()
{
    Module::releaseObject();
}

IFACEMETHODIMP NimClassFactory::QueryInterface(REFIID riid, void** ppv)
{
    static const QITAB table[] = {
        {&IID_IClassFactory, 0},
        {nullptr, 0},
    };
    // QISearch also answers IID_IUnknown from the first table entry, so only IUnknown and
    // IClassFactory succeed.
    return QISearch(this, table, riid, ppv);
}

IFACEMETHODIMP_(ULONG) NimClassFactory::AddRef()
{
    return static_cast<ULONG>(++refCount);
}

IFACEMETHODIMP_(ULONG) NimClassFactory::Release()
{
    const long count = --refCount;
    if (count == 0)
        delete this;
    return static_cast<ULONG>(count);
}

IFACEMETHODIMP NimClassFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (pUnkOuter != nullptr)
        return CLASS_E_NOAGGREGATION;
    // The object starts with one reference and QueryInterface adds one on success; the Release
    // below drops the creation reference, so a failed query deletes the object.
    auto* menu = new (std::nothrow) NimFileContextMenu();
    if (menu == nullptr)
        return E_OUTOFMEMORY;
    const HRESULT hr = menu->QueryInterface(riid, ppv);
    menu->Release();
    return hr;
}

IFACEMETHODIMP NimClassFactory::LockServer(BOOL fLock)
{
    if (fLock)
        Module::addObject();
    else
        Module::releaseObject();
    return S_OK;
}

} // namespace shellext
