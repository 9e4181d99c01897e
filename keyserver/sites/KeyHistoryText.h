#pragma once

#include "keyserver/storage/KeyStore.h"

#include <string>

// How `velmora-keyserver history` shows one entry: its number, when it was replaced, and a
// short fingerprint of each value (never the values themselves).
namespace KeyHistoryText {
std::string line(const KeyHistoryRecord& entry);
}
