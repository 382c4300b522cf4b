// The console on Windows.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cwchar>

#include "console.h"

// Not _isatty, which the NUL device answers too.
bool IsStandardErrorTerminal() {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool IsForegroundOnTerminal() { return true; }

int TerminalWidth() {
  CONSOLE_SCREEN_BUFFER_INFO screen;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &screen)) return 0;
  return screen.srWindow.Right - screen.srWindow.Left + 1;
}

void WaitForKeyIfConsoleClosesWithUs() {
  // A console that lists no process but this one was made for it; one that a
  // shell shares stays open, and redirected output is read elsewhere.
  DWORD processes[2];
  DWORD mode;
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (GetConsoleProcessList(processes, 2) != 1 || !GetConsoleMode(input, &mode) ||
      !GetConsoleMode(output, &mode)) {
    return;
  }
  static const wchar_t kPrompt[] = L"Press any key to close this window.";
  DWORD count;
  WriteConsoleW(output, kPrompt, static_cast<DWORD>(wcslen(kPrompt)), &count, nullptr);
  FlushConsoleInputBuffer(input);
  INPUT_RECORD record;
  while (ReadConsoleInputW(input, &record, 1, &count) && count == 1) {
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) break;
  }
}
