/*
 * Serves a fixed list of wide paths as a CF_HDROP block in movable global memory through a minimal
 * IDataObject, for passing to a handler's Initialize. create heap-allocates the object with one
 * reference that the caller owns. GetData runs QueryGetData first, then builds a DROPFILES header
 * followed by the paths, and attaches a MediumReleaser as pUnkForRelease. The shared handedOut
 * counter rises with each medium handed out and falls when that medium's releaser goes, so
 * outstandingMedia tells a test whether every medium was given back. Enumeration, advise and
 * SetData are not supported.
 */
#include "DropDataObject.h"

#include <shlobj.h>

#include <atomic>
#include <cstring>

namespace {

// Shared by every DropDataObject: incremented in GetData and decremented when a MediumReleaser
// drops its last reference.
std::atomic<long> handedOut{0};

// Memory handed out by GetData is counted until the receiver releases it.
class MediumReleaser final : public IUnknown {
public:
    // Takes the HGLOBAL and frees it only when the reference count reaches zero.
    explicit MediumReleaser(HGLOBAL m)
        : memory(m)
    {
    }

    IFACEMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    IFACEMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    IFACEMETHODIMP_(ULONG) Release() override
    {
        // At zero the memory is freed, the outstanding count drops once, and the object deletes
        // itself. The destructor is private, so this is the only way it is destroyed.
        const long n = --refs;
        if (n == 0) {
            GlobalFree(memory);
            --handedOut;
            delete this;
        }
        return n;
    }

private:
    ~MediumReleaser() = default;
    HGLOBAL memory;
    // Starts at one, because the reference stored in pUnkForRelease belongs to the receiver.
    long refs = 1;
};

} // namespace

// Returns a new object holding one reference, which the caller must release.
IDataObject* DropDataObject::create(const std::vector<std::wstring>& paths, bool withDropFormat)
{
    return new DropDataObject(paths, withDropFormat);
}

DropDataObject::DropDataObject(std::vector<std::wstring> p, bool withDropFormat)
    : paths(std::move(p))
    , offersDrop(withDropFormat)
{
}

long DropDataObject::outstandingMedia()
{
    return handedOut;
}

IFACEMETHODIMP DropDataObject::QueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IUnknown || riid == IID_IDataObject) {
        *ppv = static_cast<IDataObject*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

IFACEMETHODIMP_(ULONG) DropDataObject::AddRef()
{
    return ++refCount;
}

IFACEMETHODIMP_(ULONG) DropDataObject::Release()
{
    const long n = --refCount;
    if (n == 0)
        delete this;
    return n;
}

IFACEMETHODIMP DropDataObject::QueryGetData(FORMATETC* format)
{
    if (format == nullptr)
        return E_INVALIDARG;
    // When the format is withheld, every request fails as a wrong format, even one asking for
    // CF_HDROP.
    if (!offersDrop || format->cfFormat != CF_HDROP)
        return DV_E_FORMATETC;
    // tymed is a bit mask, so a request that allows several media passes as long as HGLOBAL is
    // among them.
    if (!(format->tymed & TYMED_HGLOBAL))
        return DV_E_TYMED;
    return S_OK;
}

IFACEMETHODIMP DropDataObject::GetData(FORMATETC* format, STGMEDIUM* medium)
{
    if (medium == nullptr)
        return E_INVALIDARG;
    // GetData accepts exactly what QueryGetData accepts. A null format fails with E_INVALIDARG.
    const HRESULT ok = QueryGetData(format);
    if (FAILED(ok))
        return ok;

    // DROPFILES header, then every path with its terminator, then one more null.
    size_t chars = 1;
    // Counts wchar_t units. For example, paths of 3 and 5 characters give 1 + 4 + 6 = 11, where
    // the initial 1 is the null that closes the list.
    for (const auto& p : paths)
        chars += p.size() + 1;
    const size_t bytes = sizeof(DROPFILES) + chars * sizeof(wchar_t);
    // The block is zero-initialised, so the DROPFILES fields not set below stay zero.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
    if (memory == nullptr)
        return E_OUTOFMEMORY;
    auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    // pFiles is the byte offset from the start of the block to the first path.
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    auto* out = reinterpret_cast<wchar_t*>(reinterpret_cast<BYTE*>(drop) + sizeof(DROPFILES));
    for (const auto& p : paths) {
        // Each path is copied with its own terminator, so consecutive paths are separated by a
        // single null.
        std::memcpy(out, p.c_str(), (p.size() + 1) * sizeof(wchar_t));
        out += p.size() + 1;
    }
    *out = L'\0';
    GlobalUnlock(memory);

    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = memory;
    // The receiver's ReleaseStgMedium calls the releaser, which frees the
    // memory and lets the tests see that the medium was released.
    ++handedOut;
    medium->pUnkForRelease = new MediumReleaser(memory);
    return S_OK;
}

IFACEMETHODIMP DropDataObject::GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out)
{
    if (out != nullptr)
        out->ptd = nullptr;
    // Reports that the canonical form is the one requested and clears out->ptd.
    return DATA_S_SAMEFORMATETC;
}

IFACEMETHODIMP DropDataObject::EnumFormatEtc(DWORD, IEnumFORMATETC** out)
{
    if (out != nullptr)
        *out = nullptr;
    // There is no enumerator, so callers must ask for CF_HDROP directly through QueryGetData or
    // GetData.
    return E_NOTIMPL;
}
