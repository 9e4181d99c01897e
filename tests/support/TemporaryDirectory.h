#pragma once

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <ftw.h>
#include <unistd.h>

// A private directory (mode 0700) under $TMPDIR or /tmp, removed with its content at scope
// exit. The one home of temporary directories in tests and benchmarks.
class TemporaryDirectory {
public:
    explicit TemporaryDirectory(const std::string& prefix = "velmora-test")
    {
        const char* tmp = std::getenv("TMPDIR");
        const std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
        std::vector<char> name(tmpl.begin(), tmpl.end());
        name.push_back('\0');
        if (!mkdtemp(name.data()))
            throw std::runtime_error("cannot create a temporary directory");
        dir = name.data();
    }
    ~TemporaryDirectory()
    {
        nftw(
            dir.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
            FTW_DEPTH | FTW_PHYS);
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    // Without trailing separator.
    const std::string& path() const { return dir; }
    std::string file(const std::string& name) const { return dir + "/" + name; }

private:
    std::string dir;
};
