// The command line as UTF-8, on Windows, where the system hands it over as
// UTF-16 and the ANSI code page cannot hold every file name.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quandrel::console {

class utf8_arguments {
public:
    utf8_arguments(int argc, const wchar_t* const* argv);

    int count() const { return static_cast<int>(pointers_.size()) - 1; }
    // `count()` arguments and a closing null, as `main` gets them; an
    // argument that is not valid UTF-16 (a lone surrogate) is null, as no
    // text stands for it exactly.
    const char* const* values() const { return pointers_.data(); }

private:
    std::vector<std::optional<std::string>> texts_;
    std::vector<const char*> pointers_;
};

// `wide` as UTF-8; nothing when it is not valid UTF-16. No replacement
// character is ever made up.
std::optional<std::string> to_utf8(const std::wstring& wide);

}  // namespace quandrel::console
