#pragma once

// OpenSSL's process-wide state. By default OpenSSL frees it from an atexit handler, while
// cpprestsdk's thread pool is joined later by a static destructor: a pool thread that still
// frees a TLS session then waits forever on a lock that no longer exists, and the program
// hangs at exit. keepUntilExit initialises OpenSSL without that handler, so its state lives
// until the process ends (the operating system reclaims it).
class TlsRuntime {
public:
    // Idempotent; effective when called before anything else initialises OpenSSL (every
    // HTTPS client and server of this code base calls it before it creates one).
    static void keepUntilExit();
};
