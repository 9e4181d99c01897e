#pragma once

#include "container/ContainerError.h"

// A ".velm" file whose integrity check failed: a changed, cut, extended or reassembled file.
// Nothing of it is decrypted. The text says what failed, for the user.
class DamagedFile : public ContainerError {
public:
    using ContainerError::ContainerError;
};
