#pragma once

#include <windows.h>
#include <unknwn.h>

#include <atomic>

namespace shellext {

// Creates NimFileContextMenu objects for the shell. Counts in the module's
// object count for as long as it lives.
class NimClassFactory final : public IClassFactory {
public:
    NimClassFactory();

    NimClassFactory(const NimClassFactory&) = delete;
    NimClassFactory& operator=(const NimClassFactory&) = delete;

    // IUnknown
    IFACEMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    IFACEMETHODIMP_(ULONG) AddRef() override;
    IFACEMETHODIMP_(ULONG) Release() override;

    // IClassFactory
    IFACEMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override;
    IFACEMETHODIMP LockServer(BOOL fLock) override;

private:
    ~NimClassFactory();

    std::atomic<long> refCount;
};

} // namespace shellext
