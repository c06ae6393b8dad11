// Fuzz target: one input becomes an image, and either a dialogue's input or
// a command line; the real program runs on a temporary copy of the image and
// must keep its promises whatever it is fed.
//
// Input layout:
//   byte 0    flags: 1 = command line (else dialogue), 2 = copier header,
//             4 = cut the file inside the internal header, 8 = the dialogue
//             gets no file name typed for it first, 16 = the first line of
//             the text is made longer than a line may be, 32 = the output
//             goes to a full device, 64 = the image is of another game (its
//             ROM data does not begin with the game's first eight bytes)
//   byte 1    where the cut falls, from the header's start
//   32 bytes  the internal header's bytes (title, codes, checksum words)
//   the rest  the dialogue's input, or the arguments after the path, one a line
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "console/command_line.h"
#include "console/console_input.h"
#include "console/console_output.h"
#include "console/surroundings.h"
#include "console/typed_path.h"
#include "rom/rom_image.h"
#include "testing/test_image.h"

namespace {

namespace rom = quandrel::rom;
namespace testing = quandrel::testing;

constexpr std::uint8_t command_line_mode = 1;
constexpr std::uint8_t with_copier_header = 2;
constexpr std::uint8_t cut_short = 4;
constexpr std::uint8_t no_typed_path = 8;
constexpr std::uint8_t overlong_line = 16;
constexpr std::uint8_t output_lost = 32;
constexpr std::uint8_t another_game = 64;
constexpr std::size_t header_bytes = 32;
constexpr std::size_t control_bytes = 2;
constexpr std::size_t image_tail = 64;  // bytes after the internal header's start
// The layout, stated apart from the program's own constants.
constexpr std::size_t copier_header = 512;
constexpr std::size_t internal_header = 0x7FC0;
constexpr std::size_t title_field = 21;
constexpr std::size_t most_arguments = 3;
constexpr std::string_view banner = "quandrel " QUANDREL_PROJECT_VERSION ", running on Linux. ";

[[noreturn]] void violated(const char* promise) {
    std::fprintf(stderr, "broken promise: %s\n", promise);
    std::abort();
}

// A file of the whole fuzzing run, in memory where the system offers it, so
// that the syncs cost nothing.
std::string scratch_file() {
    std::string pattern = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                          std::string("/quandrel-fuzz-XXXXXX");
    const int fd = mkstemp(pattern.data());
    if (fd < 0) violated("a temporary file can be made");
    close(fd);
    return pattern;
}

const std::string& image_path() {
    static const std::string path = scratch_file();
    return path;
}

// The console's output goes to a real file: it is written through its
// descriptor.
const std::string& output_path() {
    static const std::string path = scratch_file();
    return path;
}

testing::bytes image_for(std::uint8_t flags, std::uint8_t cut, const std::uint8_t* header,
                         std::size_t header_size) {
    const testing::image_plan plan{.rom_size = internal_header + image_tail,
                                   .copier_header = (flags & with_copier_header) != 0,
                                   .game_signature = (flags & another_game) == 0};
    const std::size_t base = testing::header_base_of(plan);
    testing::bytes image = testing::with_bytes_at(
        testing::make_image(plan), base,
        std::string_view(reinterpret_cast<const char*>(header), header_size));
    if (flags & cut_short) image.resize(base + cut % header_bytes);
    return image;
}

// The text's lines, as the dialogue reads them: each ends in "\r\n", "\n",
// or a "\r" that closes the text.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// True when the dialogue's answers, in their order, confirm a write: the
// line that opens the image (the typed path, or the first whole line that
// names it, as typed or pasted), a title answer other than "exit", then
// "yes" as the very next line. A first line made too long opens nothing.
bool dialogue_confirms(std::string_view text, bool path_typed, bool first_line_cut,
                       std::string_view path) {
    const std::vector<std::string_view> lines = lines_of(text);
    const auto opens = [&](std::size_t at) {
        return !(at == 0 && first_line_cut) &&
               (lines[at] == path || quandrel::console::without_paste_marks(lines[at]) == path);
    };
    std::size_t title_answer = 0;
    if (!path_typed) {
        std::size_t opening = 0;
        while (opening < lines.size() && lines[opening] != "exit" && !opens(opening)) {
            ++opening;
        }
        if (opening >= lines.size() || lines[opening] == "exit") return false;
        title_answer = opening + 1;
    }
    const std::size_t confirmation = title_answer + 1;
    return confirmation < lines.size() && lines[title_answer] != "exit" &&
           lines[confirmation] == "yes";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < control_bytes) return 0;
    const std::uint8_t flags = data[0];
    const std::uint8_t cut = data[1];
    const std::size_t header_size = std::min(header_bytes, size - control_bytes);
    const std::uint8_t* header = data + control_bytes;
    std::string text(reinterpret_cast<const char*>(header + header_size),
                     size - control_bytes - header_size);
    if ((flags & overlong_line) && !(flags & command_line_mode)) {
        // Repeats the line's first byte until the line is too long to keep.
        const char filler = text.empty() || text[0] == '\n' ? 'L' : text[0];
        text.insert(0, quandrel::console::line_limit + 1, filler);
    }

    const testing::bytes before = image_for(flags, cut, header, header_size);
    testing::write_file(image_path(), before);

    std::vector<std::string> words{"quandrel"};
    std::string input;
    if (flags & command_line_mode) {
        words.push_back(image_path());
        std::size_t start = 0;
        while (words.size() < 2 + most_arguments + 1 && start <= text.size()) {
            const std::size_t end = std::min(text.find('\n', start), text.size());
            // An argument ends at a zero byte, as a system's would.
            const std::string line = text.substr(start, end - start);
            words.push_back(line.substr(0, line.find('\0')));
            start = end + 1;
        }
        // Without text, the path alone is run.
        if (text.empty()) words.pop_back();
    } else {
        input = ((flags & no_typed_path) ? std::string() : image_path() + "\n") + text;
    }
    std::vector<const char*> argv;
    for (const std::string& word : words) argv.push_back(word.c_str());
    argv.push_back(nullptr);

    std::FILE* output = (flags & output_lost) ? std::fopen("/dev/full", "w")
                                              : std::fopen(output_path().c_str(), "w+");
    std::FILE* typed = fmemopen(input.data(), input.size(), "r");
    if (input.empty() && typed == nullptr) typed = std::fopen("/dev/null", "r");
    if (output == nullptr || typed == nullptr) violated("the console streams can be made");
    const int status = static_cast<int>(
        quandrel::console::run(static_cast<int>(words.size()), argv.data(),
                               quandrel::console::console_kind::shared, {typed, output}));
    std::fclose(typed);
    std::fclose(output);
    const testing::bytes printed =
        (flags & output_lost) ? testing::bytes{} : testing::read_file(output_path());
    const std::string_view shown(reinterpret_cast<const char*>(printed.data()), printed.size());

    if (!(flags & output_lost) && !shown.starts_with(banner)) {
        violated("the output begins with the banner");
    }
    const bool checked = (flags & command_line_mode) && words.size() >= 3 && words[2] == "-c";
    if (status < 0 || status > 3 || (status == 3 && !checked)) {
        violated("the exit status is 0, 1 or 2, or 3 for a check");
    }
    if ((flags & output_lost) && status == 0)
        violated("a run whose output is lost never ends with 0");

    const testing::bytes after = testing::read_file(image_path());
    if (after.size() != before.size()) violated("the file's length never changes");
    const std::size_t base = ((flags & with_copier_header) ? copier_header : 0) + internal_header;
    const std::size_t field_end = std::min(base + title_field, after.size());
    if (std::memcmp(after.data(), before.data(), base) != 0 ||
        std::memcmp(after.data() + field_end, before.data() + field_end,
                    after.size() - field_end) != 0) {
        violated("only the title field changes");
    }
    const bool title_changed =
        std::memcmp(after.data() + base, before.data() + base, field_end - base) != 0;
    if ((flags & another_game) && after != before) {
        violated("a file that is not an image of the game is never written");
    }
    if (title_changed) {
        const bool asked = (flags & command_line_mode)
                               ? words.size() >= 3 && words.size() <= 4 &&
                                     (words[2] == "-r" || (words[2] == "-t" && words.size() == 4))
                               : dialogue_confirms(text, !(flags & no_typed_path),
                                                   (flags & overlong_line) != 0, image_path());
        if (!asked) violated("the title changes only after \"yes\", -r or -t");
        if (status != 0 && !(flags & output_lost)) violated("a written title ends with status 0");
    }
    return 0;
}
