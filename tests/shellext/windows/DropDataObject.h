#pragma once

#include <windows.h>
#include <objidl.h>

#include <string>
#include <vector>

// A data object carrying a list of files as CF_HDROP in global memory, the way
// the shell hands a selection to a context-menu handler.
class DropDataObject final : public IDataObject {
public:
    // withDropFormat false: the object offers no CF_HDROP at all.
    static IDataObject* create(const std::vector<std::wstring>& paths, bool withDropFormat = true);

    IFACEMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    IFACEMETHODIMP_(ULONG) AddRef() override;
    IFACEMETHODIMP_(ULONG) Release() override;

    IFACEMETHODIMP GetData(FORMATETC* format, STGMEDIUM* medium) override;
    IFACEMETHODIMP GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    IFACEMETHODIMP QueryGetData(FORMATETC* format) override;
    IFACEMETHODIMP GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override;
    IFACEMETHODIMP SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    IFACEMETHODIMP EnumFormatEtc(DWORD, IEnumFORMATETC** out) override;
    IFACEMETHODIMP DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
    IFACEMETHODIMP DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    IFACEMETHODIMP EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

    // How many times GetData handed out memory that the receiver must release.
    static long outstandingMedia();

private:
    DropDataObject(std::vector<std::wstring> paths, bool withDropFormat);
    ~DropDataObject() = default;

    long refCount = 1;
    std::vector<std::wstring> paths;
    bool offersDrop;
};
