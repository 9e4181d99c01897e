/*
 * Turns velmora-shell's argument list into a Plan but runs nothing itself. plan() splits off the
 * command word and one optional "--". menu() then lists the items the menu rules offer for the
 * paths, and command() checks that the named item is offered and builds Velmora's argument list.
 * Both feed each path through the injected directory test into examineSelection and menuEntries,
 * so the launcher offers only what those rules list. Failures carry an exit code and a message
 * prefixed with the program's name, and starting Velmora is left to the caller.
 */
#include "shellext/ShellLauncher.h"

#include "shellext/MenuRules.h"

#include <utility>

namespace shellext {

namespace {

// The returned Plan keeps start false and output empty, so a failed plan never asks for Velmora to
// be started.
ShellLauncher::Plan failure(int code, std::string message)
{
    ShellLauncher::Plan p;
    p.exitCode = code;
    p.error = "velmora-shell: " + std::move(message) + "\n";
    return p;
}

} // namespace

ShellLauncher::ShellLauncher(DirectoryTest isDirectory)
    : isDirectory(std::move(isDirectory))
{
}

std::string ShellLauncher::usage()
{
    return "Usage: velmora-shell menu [--] PATH...\n"
           "       velmora-shell COMMAND [--] PATH...\n"
           "Lists the Velmora menu items for a file manager's selection, or starts\n"
           "Velmora with one of them. COMMAND is one of: encrypt, decrypt,\n"
           "manag-access, go-to-ptoral, bunch-encrpt (the selected files), and\n"
           "double-click (open one .velm file, or Velmora itself without a file).\n"
           "Exit status: 0 done, 1 the selection does not get that item,\n"
           "2 usage error, 3 Velmora could not be started.\n";
}

ShellLauncher::Plan ShellLauncher::plan(const std::vector<std::string>& args) const
{
    if (args.empty())
        return failure(UsageError, "no command given\n" + usage());
    const std::string& word = args.front();
    // Help is checked before any path, so "--help a b" still prints the usage with exit code 0.
    if (word == "--help" || word == "-h") {
        Plan p;
        p.output = usage();
        return p;
    }
    // Everything after the command is a path; a leading "--" only marks that.
    std::vector<std::string> paths(args.begin() + 1, args.end());
    // Only one "--" is dropped: for ["encrypt", "--", "--", "a"] the paths are ["--", "a"], so a
    // file literally named "--" can still be passed.
    if (!paths.empty() && paths.front() == "--")
        paths.erase(paths.begin());
    // With no paths, the double-click word plans a plain start with an empty argument list; every
    // other word, "menu" included, is a usage error.
    if (paths.empty()) {
        // Opening the application itself, with no file: start Velmora plainly.
        if (word == DoubleClickWord) {
            Plan p;
            p.start = true;
            return p;
        }
        return failure(UsageError, "no files given");
    }
    if (word == "menu")
        return menu(paths);
    return command(word, paths);
}

ShellLauncher::Plan ShellLauncher::menu(const std::vector<std::string>& paths) const
{
    std::vector<SelectedItem<char>> items;
    for (const auto& path : paths)
        items.push_back({path, isDirectory(path)});
    const auto selection = examineSelection(items);
    Plan p;
    // Each offered entry becomes one line "word<TAB>menu text". Separators carry no command and
    // are skipped.
    for (const auto& entry : menuEntries(selection)) {
        if (entry.separator)
            continue;
        const CommandText* text = commandText(static_cast<unsigned>(entry.command));
        p.output += std::string(text->word) + "\t" + text->menuText + "\n";
    }
    // Exit code NotOffered when no line was written, that is when the rules gave nothing or only
    // separators.
    p.exitCode = p.output.empty() ? NotOffered : Ok;
    return p;
}

ShellLauncher::Plan ShellLauncher::command(const std::string& word, const std::vector<std::string>& paths) const
{
    if (word == DoubleClickWord) {
        // Opening a file: exactly one ".velm" file, never a directory.
        if (paths.size() != 1)
            return failure(UsageError, "double-click opens exactly one file");
        // An empty path or a directory is refused with NotOffered rather than UsageError: the call
        // was well formed, but the selection does not get the item.
        if (paths.front().empty() || isDirectory(paths.front()))
            return failure(NotOffered, "not a file: " + paths.front());
        Plan p;
        p.start = true;
        p.velmoraArgs = {std::string("--") + DoubleClickWord, "-f", paths.front()};
        return p;
    }

    const CommandText* text = nullptr;
    // Walks the command table from offset 1 until commandText returns null. The comparison is
    // exact and case-sensitive, and a later match overrides an earlier one.
    for (unsigned offset = 1; commandText(offset) != nullptr; ++offset) {
        if (word == commandText(offset)->word)
            text = commandText(offset);
    }
    if (text == nullptr)
        return failure(UsageError, "unknown command \"" + word + "\"\n" + usage());

    std::vector<SelectedItem<char>> items;
    for (const auto& path : paths)
        items.push_back({path, isDirectory(path)});
    const auto selection = examineSelection(items);
    bool offered = false;
    // The word alone is not enough: the command must be among the non-separator entries the rules
    // give this very selection, compared by command value.
    for (const auto& entry : menuEntries(selection))
        offered = offered || (!entry.separator && entry.command == text->command);
    if (!offered)
        return failure(NotOffered, std::string("\"") + text->menuText + "\" is not offered for this selection");

    Plan p;
    // Encrypting the selection builds its list from selection.batchPaths instead of
    // commandArguments. For batchPaths ["/a", "/b"] the list is ["--<word>", "-f", "/a", "-f",
    // "/b"]. The "--<word>" flag is added only when a path exists, so an empty batch yields no
    // arguments.
    if (text->command == MenuCommand::EncryptSelected) {
        // Every path its own argument after its own "-f": a name that holds the old batch
        // separator stays one path.
        for (const auto& path : selection.batchPaths) {
            p.velmoraArgs.push_back("-f");
            p.velmoraArgs.push_back(path);
        }
        if (!p.velmoraArgs.empty())
            p.velmoraArgs.insert(p.velmoraArgs.begin(), std::string("--") + text->word);
    } else {
        p.velmoraArgs = commandArguments(text->command, selection);
    }
    // An empty argument list gives exit code 0 with nothing started, rather than starting Velmora
    // with no file.
    p.start = !p.velmoraArgs.empty();
    return p;
}

} // namespace shellext
