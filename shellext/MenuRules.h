#pragma once

// The context-menu rules shared by the Windows shell extension (UTF-16 paths)
// and the Linux launcher velmora-shell (byte paths): which items a selection
// gets, and the command that each item hands to Velmora. No operating-system
// calls: the caller says which selected items are directories.

#include <cstddef>
#include <string>
#include <vector>

namespace shellext {

// Menu command offsets, added by the Windows shell to its first identifier.
enum class MenuCommand : unsigned {
    Encrypt = 1,
    Decrypt = 2,
    ManageAccess = 3,
    GoToPortal = 4,
    EncryptSelected = 5,
};

struct CommandText {
    MenuCommand command;
    const char* menuText; // shown in the menu
    const char* helpText; // GetCommandString's answer
    const char* word; // command word Velmora understands, after "--"
};

// The entry for offsets 1 to 5; nullptr for any other offset.
const CommandText* commandText(unsigned offset);

// The command word for opening a ".velm" file from the file manager.
extern const char* const DoubleClickWord;
// Joins the paths of a batch inside its single argument.
extern const char* const BatchSeparator;

// One item of the file manager's selection.
template <class Char> struct SelectedItem {
    std::basic_string<Char> path;
    bool isDirectory = false;
};

// What the handler keeps from a selection.
template <class Char> struct Selection {
    bool usable = false; // the selection gets items at all
    std::size_t count = 0;
    std::basic_string<Char> singlePath; // the one file, or the last item examined
    std::vector<std::basic_string<Char>> batchPaths; // plain files of a multi-selection
};

// One line of the menu: a separator or a command.
struct MenuEntry {
    bool separator = false;
    MenuCommand command = MenuCommand::Encrypt;
    bool bitmap = false; // the item carries the program's menu bitmap

    bool operator==(const MenuEntry& other) const
    {
        return separator == other.separator && (separator || (command == other.command && bitmap == other.bitmap));
    }
};

// True when the path ends with ".velm" (case-sensitive, as the program names them).
template <class Char> bool isVelmFile(const std::basic_string<Char>& path)
{
    static const char suffix[] = ".velm";
    constexpr std::size_t n = sizeof suffix - 1;
    if (path.size() < n)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        if (path[path.size() - n + i] != static_cast<Char>(suffix[i]))
            return false;
    }
    return true;
}

// Examines a selection the way the shell hands it over. A single item is usable
// when it is a file with a non-empty path. In a multi-selection, directories,
// empty paths and ".velm" files are skipped; it is usable when a plain file is left.
template <class Char> Selection<Char> examineSelection(const std::vector<SelectedItem<Char>>& items)
{
    Selection<Char> s;
    s.count = items.size();
    if (items.size() == 1) {
        s.singlePath = items.front().path;
        s.usable = !s.singlePath.empty() && !items.front().isDirectory;
        return s;
    }
    for (const auto& item : items) {
        s.singlePath = item.path;
        if (!item.path.empty() && !item.isDirectory && !isVelmFile(item.path))
            s.batchPaths.push_back(item.path);
    }
    s.usable = !s.batchPaths.empty();
    return s;
}

// The menu lines for a usable selection, in order (empty for an unusable one).
template <class Char> std::vector<MenuEntry> menuEntries(const Selection<Char>& s)
{
    std::vector<MenuEntry> entries;
    if (!s.usable)
        return entries;
    const MenuEntry separator{true, MenuCommand::Encrypt, false};
    entries.push_back(separator);
    if (s.count < 2) {
        if (!isVelmFile(s.singlePath)) {
            entries.push_back({false, MenuCommand::Encrypt, true});
        } else {
            entries.push_back({false, MenuCommand::Decrypt, true});
            entries.push_back({false, MenuCommand::ManageAccess, false});
            entries.push_back({false, MenuCommand::GoToPortal, false});
        }
    } else {
        entries.push_back({false, MenuCommand::EncryptSelected, true});
    }
    entries.push_back(separator);
    return entries;
}

// The highest command offset among the entries (0 when there is none).
unsigned highestOffset(const std::vector<MenuEntry>& entries);

// The path argument of a command: the single path, or the batch paths joined by
// BatchSeparator. Empty when the command has nothing to name.
template <class Char> std::basic_string<Char> commandPath(MenuCommand command, const Selection<Char>& s)
{
    if (command != MenuCommand::EncryptSelected)
        return s.singlePath;
    std::basic_string<Char> joined;
    for (std::size_t i = 0; i < s.batchPaths.size(); ++i) {
        if (i > 0) {
            for (const char* p = BatchSeparator; *p; ++p)
                joined.push_back(static_cast<Char>(*p));
        }
        joined += s.batchPaths[i];
    }
    return joined;
}

// Velmora's arguments for a command, one entry each: "--<word>", "-f", path.
// Empty when the command has nothing to name (no path, or no batch paths).
template <class Char>
std::vector<std::basic_string<Char>> commandArguments(MenuCommand command, const Selection<Char>& s)
{
    const CommandText* text = commandText(static_cast<unsigned>(command));
    std::basic_string<Char> path = commandPath(command, s);
    if (text == nullptr || path.empty())
        return {};
    std::basic_string<Char> word{static_cast<Char>('-'), static_cast<Char>('-')};
    for (const char* p = text->word; *p; ++p)
        word.push_back(static_cast<Char>(*p));
    return {word, {static_cast<Char>('-'), static_cast<Char>('f')}, path};
}

// Quotes one argument for a Windows command line so that the program's argument
// splitter gives back exactly the text: backslashes that precede a quote (or the
// closing quote) are doubled and embedded quotes escaped. A path without quotes
// and without a trailing backslash is simply put between double quotes.
template <class Char> std::basic_string<Char> quoteWindowsArgument(const std::basic_string<Char>& text)
{
    const Char quote = static_cast<Char>('"');
    const Char backslash = static_cast<Char>('\\');
    std::basic_string<Char> out(1, quote);
    std::size_t pendingBackslashes = 0;
    for (Char c : text) {
        if (c == backslash) {
            ++pendingBackslashes;
            continue;
        }
        if (c == quote) {
            out.append(pendingBackslashes * 2 + 1, backslash);
        } else {
            out.append(pendingBackslashes, backslash);
        }
        pendingBackslashes = 0;
        out.push_back(c);
    }
    out.append(pendingBackslashes * 2, backslash);
    out.push_back(quote);
    return out;
}

// The parameter string the Windows extension passes to Velmora.exe:
// " --encrypt  -f \"path\"" for the single-file commands and
// "--bunch-encrpt  -f \"a,,,:::,,,b\"" for the batch. Empty when the command has
// nothing to name.
template <class Char> std::basic_string<Char> commandParameters(MenuCommand command, const Selection<Char>& s)
{
    const auto args = commandArguments(command, s);
    if (args.empty())
        return {};
    const Char blank = static_cast<Char>(' ');
    std::basic_string<Char> params;
    if (command != MenuCommand::EncryptSelected)
        params.push_back(blank);
    params += args[0];
    params.push_back(blank);
    params.push_back(blank);
    params += args[1];
    params.push_back(blank);
    params += quoteWindowsArgument(args[2]);
    return params;
}

} // namespace shellext
