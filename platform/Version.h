#pragma once

#include <string>

namespace platform {

// Version of the installed program as recorded by its installation
// ("1.2.0.4"); "" when unknown.
std::string installedVersion();

} // namespace platform
