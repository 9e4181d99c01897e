#pragma once

#include "container/ExistingOutput.h"

#include <string>

class QWidget;

// Asks the person what to do when a decrypted file would take the name of a file with other
// contents: Replace, Keep both (the decrypted file saved as "name (2).ext") or Cancel. Runs
// a modal box on the GUI thread; closing it counts as Cancel.
class ExistingFileQuestion {
public:
    static ExistingOutput ask(QWidget* parent, const std::string& existingPath);
    // The box's title, for finding it (tests, accessibility).
    static constexpr const char* Title = "A file with this name exists";
};
