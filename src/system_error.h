// A failed call to the system, as a value: the system's own code (errno on
// POSIX systems, the Windows error code on Windows), taken where the call
// failed and handed up the layers to the driver, which alone turns it into
// words. Nothing on the way keeps it in errno or the thread's last error.
#pragma once

struct [[nodiscard]] SystemError {
  int code;  // 0: the call succeeded
};

inline constexpr SystemError kSucceeded = {0};

inline bool Failed(SystemError error) { return error.code != 0; }

// For a call whose failure changes nothing that follows (the close of a
// file only read, say): the reason it is let go is said where it is called.
inline void IgnoreFailure(SystemError) {}
