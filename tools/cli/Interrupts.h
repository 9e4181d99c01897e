#pragma once

#include <csignal>
#include <termios.h>

// Ctrl-C, SIGTERM and SIGHUP for velmora-cli. blockInProcess() runs first in main, before any
// thread exists, so every thread inherits the block and no signal ends the process while a
// file is half written. Commands then either wait for the signals themselves (serve) or
// start the watcher, which on a signal removes the files still being written (they never
// reached their final names), restores the terminal a password prompt changed, and ends the
// process with status 128 + signal.
namespace Interrupts {

void blockInProcess();
// The signals blocked by blockInProcess().
sigset_t stopSignals();
// Starts the watcher thread (once; it lives as long as the process).
void startWatcher();
// While a prompt has echo off: the terminal settings to put back when interrupted; clear
// with forgetTerminal().
void restoreTerminalOnInterrupt(int fd, const termios& saved);
void forgetTerminal();

} // namespace Interrupts
