#include "console/console_output.h"

#include <algorithm>

#include "console/console_platform.h"

namespace quandrel::console {

console_output::console_output(std::FILE* stream)
    : handle_(system_console::output_handle_of(stream)),
      writing_standard_output_(stream == stdout) {}

void console_output::write_pending(bool all) {
    if (lost_) {
        pending_size_ = 0;
        return;
    }
    const system_console::written put =
        system_console::write_output(handle_, pending_.data(), pending_size_, all);
    if (put.failed) {
        lost_ = true;
        pending_size_ = 0;
        return;
    }
    std::copy(pending_.begin() + static_cast<std::ptrdiff_t>(put.taken),
              pending_.begin() + static_cast<std::ptrdiff_t>(pending_size_), pending_.begin());
    pending_size_ -= put.taken;
}

void console_output::print(std::string_view text) {
    while (!text.empty()) {
        if (pending_size_ == pending_.size()) write_pending(false);
        const std::size_t room = pending_.size() - pending_size_;
        const std::size_t part = text.size() < room ? text.size() : room;
        text.copy(pending_.data() + pending_size_, part);
        pending_size_ += part;
        text.remove_prefix(part);
    }
}

void console_output::flush() { write_pending(true); }

void console_output::drop() { pending_size_ = 0; }

void console_output::mark_lost() { lost_ = true; }

void console_output::note_standard_output_closed() { standard_output_closed_ = true; }

bool console_output::delivered() {
    flush();
    return !lost_ && !(writing_standard_output_ && standard_output_closed_);
}

}  // namespace quandrel::console
