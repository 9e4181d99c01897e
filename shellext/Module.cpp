/*
 * Keeps the DLL's module handle and its live-object count in atomics, so any thread may set,
 * change or read them without a lock.
 */
#include "shellext/Module.h"

#include <atomic>

namespace shellext {

namespace {

std::atomic<HINSTANCE> moduleInstance{nullptr};
std::atomic<long> objects{0};

} // namespace

void Module::setInstance(HINSTANCE instance)
{
    moduleInstance = instance;
}

HINSTANCE Module::instance()
{
    return moduleInstance;
}

void Module::addObject()
{
    ++objects;
}

void Module::releaseObject()
{
    --objects;
}

long Module::objectCount()
{
    return objects;
}

} // namespace shellext
