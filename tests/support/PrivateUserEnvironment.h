#pragma once

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TemporaryDirectory.h"

// Points HOME, the XDG directories and VELMORA_HOME away from the real account,
// into one temporary directory, for the lifetime of the object.
class PrivateUserEnvironment {
public:
    PrivateUserEnvironment()
    {
        env.set("HOME", root.file("home"));
        env.set("XDG_CONFIG_HOME", root.file("config"));
        env.set("XDG_DATA_HOME", root.file("data"));
        env.set("XDG_CACHE_HOME", root.file("cache"));
        env.unset("VELMORA_HOME");
    }

    const TemporaryDirectory& dir() const { return root; }
    ScopedEnvironment& environment() { return env; }

private:
    TemporaryDirectory root;
    ScopedEnvironment env;
};
