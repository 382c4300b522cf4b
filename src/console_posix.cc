// The terminal on POSIX systems.
#include <sys/ioctl.h>
#include <unistd.h>

#include "console.h"

bool IsStandardErrorTerminal() { return isatty(2) == 1; }

bool IsForegroundOnTerminal() {
  const pid_t foreground = tcgetpgrp(2);
  return foreground == -1 || foreground == getpgrp();
}

int TerminalWidth() {
  winsize size = {};
  return ioctl(2, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

// A terminal outlives the programs it runs.
void WaitForKeyIfConsoleClosesWithUs() {}
