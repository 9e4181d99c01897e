/*
 * Provides runProgram, which the tests use to run the probe program in a separate process and
 * capture what it prints.
 */
#pragma once

#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Runs argv[0] with argv (no shell), waits for it, and returns its standard output.
inline std::string runProgram(const std::vector<std::string>& args)
{
    int out[2];
    if (pipe(out) != 0)
        return {};
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The parent closes its write end so read sees end of file once the child exits.
    close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    // The exit status is collected but ignored; an empty result can mean failure.
    waitpid(pid, &status, 0);
    return text;
}
