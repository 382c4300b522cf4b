// The terminal (a console window on Windows) on standard error, for the
// progress line, and the console window of a tool started from Explorer.
// console_posix.cc and console_windows.cc.
#pragma once

// Whether standard error is a terminal (a console window on Windows).
bool IsStandardErrorTerminal();

// Whether the tool is the foreground job of the terminal on standard error
// (always, on Windows).
bool IsForegroundOnTerminal();

// The columns of the terminal on standard error, or 0 when unknown.
int TerminalWidth();

// When the tool has a console window of its own, which closes when it ends
// (started from Explorer, or by dropping a file on it), waits for a key so
// that what it printed can be read. Does nothing anywhere else.
void WaitForKeyIfConsoleClosesWithUs();
