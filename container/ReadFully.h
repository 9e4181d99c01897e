#pragma once

#include <cstddef>

class QIODevice;

// Reads until `wanted` bytes arrived or the input ended; returns the count read. Throws
// ContainerError when a read fails.
std::size_t readFully(QIODevice& in, char* data, std::size_t wanted);
