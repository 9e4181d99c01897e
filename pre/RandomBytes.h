#pragma once

#include <cstddef>
#include <string>

// `n` bytes from the operating system's generator (through a freshly seeded Crypto++ pool).
std::string randomBytes(std::size_t n);
