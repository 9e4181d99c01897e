// Windows data protection: DPAPI for the current user. CryptProtectData with no
// description, no entropy, no prompt and flags 0; CryptUnprotectData likewise.
#ifdef _WIN32

#include "platform/DataProtection.h"
#include "platform/WindowsSupport.h"

#include <dpapi.h>

namespace platform {
namespace {

std::optional<std::string> transform(const std::string& input, bool protect)
{
    DATA_BLOB in;
    in.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(input.data()));
    in.cbData = static_cast<DWORD>(input.size());
    DATA_BLOB out{};
    const BOOL ok = protect ? CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out)
                            : CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out);
    if (!ok)
        return std::nullopt;
    std::string result(reinterpret_cast<const char*>(out.pbData), out.cbData);
    if (!protect)
        SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return result;
}

} // namespace

std::optional<std::string> protectData(const std::string& plain)
{
    return transform(plain, true);
}

std::optional<std::string> unprotectData(const std::string& blob)
{
    if (blob.empty())
        return std::nullopt;
    return transform(blob, false);
}

} // namespace platform

#endif
