#pragma once
// Operating-system failures as text: "{system message} (os error {code})".

#include <string>

namespace tarv {

std::string os_error_text(int code);

// The calling thread's last error (errno, or GetLastError on Windows).
int last_os_error_code();

inline std::string last_os_error() { return os_error_text(last_os_error_code()); }

}  // namespace tarv
