// Between the Windows console's line reader and the console's control
// handler, which Windows runs on a thread of its own.
#pragma once

#include <windows.h>

namespace quandrel::console::windows_console {

// While it lives, a console line is being read: Ctrl+C then ends the
// process at once, as nothing is half done, after it puts `console`'s mode
// back to `before` when `mode_changed` (the read changed it).
class line_read {
public:
    line_read(HANDLE console, DWORD before, bool mode_changed);
    ~line_read();
    line_read(const line_read&) = delete;
    line_read& operator=(const line_read&) = delete;
};

}  // namespace quandrel::console::windows_console
