// Windows: a pagefile-backed file mapping and a mutex in the session namespace ("Local\"),
// named after the record and the user's SID, created with a DACL that admits only that
// user. An object of that name that already exists must be owned by the user. A mutex whose
// holder died is returned as abandoned, which counts as taken: the kernel releases it.
#ifdef _WIN32

#include "platform/UserSharedRecord.h"
#include "platform/WindowsSupport.h"

#include <aclapi.h>
#include <sddl.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace platform {
namespace {

// The current user's SID (binary) and its text form.
struct UserSid {
    // Binary form, compared with EqualSid in ownedBy(); both fields stay empty when the token
    // cannot be read.
    std::vector<unsigned char> bytes;
    std::wstring text;
};

UserSid currentUserSid()
{
    UserSid sid;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return sid;
    DWORD size = 0;
    // The first call only reports the needed size; the second fills the buffer.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
        const DWORD length = GetLengthSid(user);
        // The SID points into buffer, which is freed on return, so its bytes are copied out.
        sid.bytes.assign(static_cast<unsigned char*>(user), static_cast<unsigned char*>(user) + length);
        LPWSTR text = nullptr;
        if (ConvertSidToStringSidW(user, &text)) {
            sid.text = text;
            LocalFree(text);
        }
    }
    CloseHandle(token);
    return sid;
}

bool ownedBy(HANDLE object, const UserSid& sid)
{
    // owner points into descriptor, so the comparison is made before descriptor is freed.
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS)
        return false;
    // An empty SID never matches, so without a readable user every existing object counts as
    // foreign.
    const bool same = owner && !sid.bytes.empty() && EqualSid(owner, const_cast<unsigned char*>(sid.bytes.data()));
    LocalFree(descriptor);
    return same;
}

// Each view starts with an 8-byte record length, followed by up to capacity bytes of data.
constexpr std::size_t kHeader = sizeof(std::uint64_t);

} // namespace

struct UserSharedRecord::Handles {
    HANDLE mapping = nullptr;
    HANDLE mutex = nullptr;
    unsigned char* view = nullptr;
};

std::string UserSharedRecord::locationFor(const std::string& name)
{
    return "Local\\" + name + "_" + win::toUtf8(currentUserSid().text);
}

UserSharedRecord::UserSharedRecord(const std::string& name, std::size_t capacity)
    : handles(std::make_unique<Handles>())
    , capacityBytes(capacity)
{
    const UserSid sid = currentUserSid();
    if (sid.text.empty()) {
        errorText = "cannot read this user's security identifier";
        return;
    }
    // The SID in the name gives each user of a session separate objects.
    path = "Local\\" + name + "_" + win::toUtf8(sid.text);
    // Protected DACL: generic all for this user, nothing for anyone else.
    const std::wstring sddl = L"D:P(A;;GA;;;" + sid.text + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        errorText = "cannot build the access list of " + path;
        return;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const std::wstring wide = win::toWide(path);
    // Header plus capacity, split into the high and low 32-bit halves CreateFileMappingW takes:
    // capacity 4096 gives 4104, high 0 and low 4104.
    const std::uint64_t size = capacity + kHeader;
    HANDLE mapping =
        CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, static_cast<DWORD>(size >> 32),
                           static_cast<DWORD>(size & 0xffffffffu), wide.c_str());
    // GetLastError is read right after each create, before the next call can overwrite it;
    // ERROR_ALREADY_EXISTS means an existing object was opened and the DACL given here was not
    // applied to it.
    const bool mappingExisted = mapping && GetLastError() == ERROR_ALREADY_EXISTS;
    // The mutex is named after the mapping with a "_lock" suffix and is created unowned.
    HANDLE mutex = mapping ? CreateMutexW(&attributes, FALSE, (wide + L"_lock").c_str()) : nullptr;
    const bool mutexExisted = mutex && GetLastError() == ERROR_ALREADY_EXISTS;
    // The descriptor is needed only by the two create calls.
    LocalFree(descriptor);
    if (!mapping || !mutex) {
        errorText = "cannot open " + path;
    } else if ((mappingExisted && !ownedBy(mapping, sid)) || (mutexExisted && !ownedBy(mutex, sid))) {
        errorText = path + " belongs to another user";
    } else {
        // A size of 0 maps the whole mapping, header included.
        handles->view = static_cast<unsigned char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        if (!handles->view)
            errorText = "cannot map " + path;
    }
    // On any failure both handles are closed and the members stay null, so isOpen() reports false.
    if (!errorText.empty()) {
        if (mutex)
            CloseHandle(mutex);
        if (mapping)
            CloseHandle(mapping);
        return;
    }
    handles->mapping = mapping;
    handles->mutex = mutex;
}

UserSharedRecord::~UserSharedRecord()
{
    if (handles->view)
        UnmapViewOfFile(handles->view);
    if (handles->mutex)
        CloseHandle(handles->mutex);
    if (handles->mapping)
        CloseHandle(handles->mapping);
}

bool UserSharedRecord::isOpen() const
{
    return handles->view != nullptr;
}

bool UserSharedRecord::lock(std::chrono::milliseconds timeout)
{
    if (!isOpen())
        return false;
    const DWORD result = WaitForSingleObject(handles->mutex, static_cast<DWORD>(timeout.count()));
    // A timeout or a failed wait returns false and leaves the mutex unowned.
    return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}

void UserSharedRecord::unlock()
{
    ReleaseMutex(handles->mutex);
}

std::optional<std::string> UserSharedRecord::read()
{
    std::uint64_t length = 0;
    // A new pagefile-backed mapping is zero-filled, so a fresh record's header reads 0 and read()
    // returns "".
    std::memcpy(&length, handles->view, kHeader);
    // write() never stores a length above capacity, so a larger header is reported as a failure
    // instead of being read past the data area.
    if (length > capacityBytes)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(handles->view + kHeader), static_cast<std::size_t>(length));
}

bool UserSharedRecord::write(const std::string& bytes)
{
    if (bytes.size() > capacityBytes)
        return false;
    const std::uint64_t length = bytes.size();
    // The bytes are copied in before the length header is updated.
    std::memcpy(handles->view + kHeader, bytes.data(), bytes.size());
    std::memcpy(handles->view, &length, kHeader);
    return true;
}

} // namespace platform

#endif
