// ThreadSanitizer settings for the test programs of the server client. cpprestsdk, OpenSSL
// and Boost.Asio's compiled parts come from the distribution without instrumentation, so the
// synchronisation inside them (reference counts, cancellation registrations) is invisible and
// would be reported as races at the point where those libraries free memory. Accesses made by
// those libraries are ignored; everything compiled here is still checked.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_options()
{
    return "ignore_noninstrumented_modules=1";
}
#endif
