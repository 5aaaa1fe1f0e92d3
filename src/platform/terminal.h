#pragma once
// Terminals (consoles on Windows), by standard stream: 0 input, 1 output, 2 error.
#include <functional>

#include "platform/system.h"

namespace kelvo::platform {

bool IsTerminal(int stream);
// Columns of the terminal, 0 when unknown.
int TerminalWidth(int stream);

// Reads one line from the terminal on `stream` with echo off, handing each byte (UTF-8) to `put`; the line
// feed ends it and is not handed over. The terminal is put back afterwards, also when Ctrl-C or a termination
// signal ends the process meanwhile (the signal then takes its usual course).
Sys<void> ReadLineWithoutEcho(int stream, const std::function<void(char)>& put);

// Prepares the console for UTF-8 output and, where it supports them, escape sequences. Nothing on POSIX.
void SetUpConsole();

}  // namespace kelvo::platform
