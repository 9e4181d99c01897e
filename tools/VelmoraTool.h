#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// The commands of velmora-tool. Values are read from `in`, one per line, and written to `out`
// as Base64, one per line. Exit status: 0 on success, 2 with a one-line error on `err` for bad
// input, 3 with "wrong key" when a capsule does not open to a file key.
class VelmoraTool {
public:
    static constexpr int Ok = 0;
    static constexpr int BadInputStatus = 2;
    static constexpr int WrongKeyStatus = 3;

    int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) const;

private:
    static std::string usage();
};
