/*
 * Maps each menu command offset to its texts through a table whose row is the offset minus one,
 * defines the shared command words, and finds the highest offset a menu uses so the Windows
 * handler can check the identifier range the shell grants.
 */
#include "shellext/MenuRules.h"

namespace shellext {

namespace {

const CommandText commands[] = {
    {MenuCommand::Encrypt, "Encrypt", "nim encrytp command", "encrypt"},
    {MenuCommand::Decrypt, "Decrypt", "nim decrypt command", "decrypt"},
    {MenuCommand::ManageAccess, "Grant New Access", "nim garant new access command", "manag-access"},
    {MenuCommand::GoToPortal, "Go to Portal", "nim go to portal command", "go-to-ptoral"},
    {MenuCommand::EncryptSelected, "Encrypt Selected Files", "nim banch encrypt files", "bunch-encrpt"},
};

} // namespace

const char* const DoubleClickWord = "double-click";
const char* const BatchSeparator = ",,,:::,,,";

const CommandText* commandText(unsigned offset)
{
    // Offset 0 and anything past the five rows give nullptr; offset 5, for example, returns
    // commands[4].
    if (offset < 1 || offset > sizeof commands / sizeof commands[0])
        return nullptr;
    return &commands[offset - 1];
}

unsigned highestOffset(const std::vector<MenuEntry>& entries)
{
    unsigned highest = 0;
    for (const auto& e : entries) {
        // Separators carry a placeholder command, so they are left out of the maximum.
        if (!e.separator && static_cast<unsigned>(e.command) > highest)
            highest = static_cast<unsigned>(e.command);
    }
    return highest;
}

} // namespace shellext
