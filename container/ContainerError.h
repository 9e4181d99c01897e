#pragma once

#include <stdexcept>

// A file operation that cannot go on: unreadable or damaged input, a wrong key, a failed write.
// The text is written for the user and is shown as it stands.
class ContainerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
