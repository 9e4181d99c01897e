#pragma once

#include <string>

// Directory of the program's own files (localconfig.ini, settings.dat,
// delayedRequests), with its trailing separator. Computed on each call; never
// fails (an empty string at worst).
std::string InstallationDirectory();
