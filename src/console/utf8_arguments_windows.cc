// The command line as UTF-8 on Windows.
#include "console/utf8_arguments_windows.h"

#include <windows.h>

namespace quandrel::console {

std::optional<std::string> to_utf8(const std::wstring& wide) {
    // WideCharToMultiByte fails on a length of zero, which would make an empty argument look like
    // invalid text.
    if (wide.empty()) return std::string();
    // With no buffer this call only measures; the explicit length means no closing zero is
    // counted.
    const int size =
        ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(),
                              static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::nullopt;
    std::string text(static_cast<std::size_t>(size), '\0');
    if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(),
                              static_cast<int>(wide.size()), text.data(), size, nullptr,
                              nullptr) != size) {
        return std::nullopt;
    }
    return text;
}

utf8_arguments::utf8_arguments(int argc, const wchar_t* const* argv) {
    texts_.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) texts_.push_back(to_utf8(argv[i]));
    // Pointers are taken once `texts_` is full, since a reallocation would move short strings'
    // characters.
    for (const std::optional<std::string>& text : texts_) {
        pointers_.push_back(text ? text->c_str() : nullptr);
    }
    // `count()` leaves this entry out: two arguments make three pointers.
    pointers_.push_back(nullptr);
}

}  // namespace quandrel::console
