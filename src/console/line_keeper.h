// What every reader of a console line does alike, whatever it reads: bytes
// or (a Windows console) UTF-16 units.
#pragma once

#include <cstddef>

namespace quandrel::console {

// Keeps the units of one line in `buffer`, up to `limit` of them; the rest
// are dropped and the line is marked cut.
template <typename Unit>
class line_keeper {
public:
    line_keeper(Unit* buffer, std::size_t limit) : buffer_(buffer), limit_(limit) {}

    void keep(Unit unit) {
        if (kept_ < limit_) {
            buffer_[kept_++] = unit;
        } else {
            cut_ = true;
        }
    }

    // A carriage return before the line feed, or before the end of the
    // input, belongs to the line break.
    void drop_final_return() {
        if (!cut_ && kept_ > 0 && buffer_[kept_ - 1] == Unit{'\r'}) --kept_;
    }

    // The line is exactly `unit` alone (and was not cut).
    [[nodiscard]] bool is_only(Unit unit) const {
        return !cut_ && kept_ == 1 && buffer_[0] == unit;
    }

    [[nodiscard]] const Unit* data() const { return buffer_; }
    [[nodiscard]] std::size_t size() const { return kept_; }
    [[nodiscard]] bool cut() const { return cut_; }

private:
    Unit* buffer_;
    std::size_t limit_;
    std::size_t kept_ = 0;
    bool cut_ = false;
};

}  // namespace quandrel::console
