#include "api/TlsRuntime.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>

void TlsRuntime::keepUntilExit()
{
    // Only the first initialisation decides whether the atexit handler is registered; later
    // calls are cheap no-ops.
    static const bool initialised = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1 &&
        OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr) == 1;
    (void)initialised;
}
