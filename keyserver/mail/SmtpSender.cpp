/*
 * Delivers one composed message to one recipient through a libcurl easy handle that is opened,
 * configured and freed within each send call. readMessage streams the message to libcurl from an
 * Upload that refers to it. Failures come back as text instead of exceptions. libcurl's global
 * set-up runs once per process, when the first SmtpSender is constructed.
 */
#include "keyserver/mail/SmtpSender.h"

#include <curl/curl.h>

#include <cstring>
#include <memory>
#include <mutex>

namespace {
struct Upload {
    const std::string& data;
    std::size_t offset = 0;
};

// libcurl calls this until it returns 0. Each call copies as much as fits in the buffer, starting
// at offset, so the return of 0 at the end finishes the upload.
std::size_t readMessage(char* buffer, std::size_t size, std::size_t count, void* userData)
{
    auto* upload = static_cast<Upload*>(userData);
    const std::size_t n = std::min(size * count, upload->data.size() - upload->offset);
    std::memcpy(buffer, upload->data.data() + upload->offset, n);
    upload->offset += n;
    return n;
}

struct EasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListCleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

void initialiseOnce()
{
    // curl_global_init is not thread-safe, so call_once makes sure it runs a single time.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}
} // namespace

SmtpSender::SmtpSender(MailSettings s)
    : settings(std::move(s))
{
    initialiseOnce();
}

std::string SmtpSender::send(const std::string& recipient, const std::string& message) const
{
    std::unique_ptr<CURL, EasyCleanup> curl(curl_easy_init());
    if (!curl)
        return "cannot start an SMTP session";
    const bool implicitTls = settings.security == MailSettings::Security::ImplicitTls;
    const bool v6 = settings.host.find(':') != std::string::npos && settings.host.front() != '[';
    const std::string host = v6 ? "[" + settings.host + "]" : settings.host;
    const std::string url =
        std::string(implicitTls ? "smtps://" : "smtp://") + host + ":" + std::to_string(settings.port);
    const std::string envelopeFrom = "<" + settings.from + ">";
    std::unique_ptr<curl_slist, ListCleanup> recipients(curl_slist_append(nullptr, ("<" + recipient + ">").c_str()));
    Upload upload{message};
    char error[CURL_ERROR_SIZE] = {};

    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, implicitTls ? "smtps" : "smtp");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 20L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 120L);
    if (settings.security == MailSettings::Security::StartTls)
        curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.caFile.empty())
        curl_easy_setopt(h, CURLOPT_CAINFO, settings.caFile.c_str());
    if (!settings.user.empty()) {
        curl_easy_setopt(h, CURLOPT_USERNAME, settings.user.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, settings.password.c_str());
    }
    curl_easy_setopt(h, CURLOPT_MAIL_FROM, envelopeFrom.c_str());
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, recipients.get());
    curl_easy_setopt(h, CURLOPT_READFUNCTION, readMessage);
    curl_easy_setopt(h, CURLOPT_READDATA, &upload);
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));

    const CURLcode rc = curl_easy_perform(h);
    if (rc == CURLE_OK)
        return {};
    // The generic text for the code is followed by the error buffer's detail when libcurl wrote
    // one.
    return std::string(curl_easy_strerror(rc)) + (error[0] ? std::string(": ") + error : std::string());
}
