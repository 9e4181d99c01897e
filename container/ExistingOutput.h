#pragma once

#include <functional>
#include <string>

// What to do when the name a decrypted file is saved under holds a file with other contents.
enum class ExistingOutput {
    Replace, // the decrypted file replaces it
    KeepBoth, // the decrypted file is saved beside it as "name (2).ext" (the next free number)
    Cancel, // nothing is written; the action ends without an error (the user chose so)
    Refuse // nothing is written; the action fails, saying the name is taken
};

// Asked with the path of the existing file; none given counts as Refuse.
using ExistingOutputChoice = std::function<ExistingOutput(const std::string& existingPath)>;
