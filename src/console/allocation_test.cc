// The title writes, the report and the usage allocate no memory of their
// own: every buffer they need has a fixed size. The check and the copy
// allocate a few small names they suggest or write, never in step with
// the image. Counted by replacing the global operator new for the whole
// test binary.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "console/command_line.h"
#include "console/console_input.h"
#include "console/console_output.h"
#include "console/surroundings.h"
#include "testing/test_image.h"

namespace {
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace quandrel::console {
namespace {

TEST(CommandLineAllocation, NoOptionAllocates) {
    testing::temp_dir dir;
    const std::string path = dir.file("rom.sfc");
    testing::write_file(path, testing::make_image({.copier_header = true}));
    const std::vector<std::vector<const char*>> command_lines{
        {"quandrel", path.c_str(), "-d"},
        {"quandrel", path.c_str(), "-r"},
        {"quandrel", path.c_str(), "-t", "NO ALLOCATION"},
        {"quandrel", path.c_str(), "-x"},
        {"quandrel", "missing.sfc", "-d"},
        {"quandrel", "--help"}};
    std::FILE* output = testing::scratch_stream();
    ASSERT_NE(output, nullptr);
    for (const std::vector<const char*>& words : command_lines) {
        const long before = allocations.load();
        run(static_cast<int>(words.size()), words.data(), console_kind::shared, {stdin, output});
        EXPECT_EQ(allocations.load() - before, 0) << words.back();
    }
    std::fclose(output);
}

// The check and the copy read in blocks of a fixed size: an image 16 times
// larger costs not one allocation more.
TEST(CommandLineAllocation, TheCheckAndTheCopyAllocateTheSameWhateverTheSize) {
    testing::temp_dir dir;
    std::FILE* output = testing::scratch_stream();
    ASSERT_NE(output, nullptr);
    const auto allocations_of = [&](std::size_t rom_size, const char* option) {
        const std::string path = dir.file("rom.sfc");
        const std::string copy = dir.file("copy.smc");
        std::remove(copy.c_str());
        testing::write_file(path, testing::make_image({.rom_size = rom_size}));
        std::vector<const char*> words{"quandrel", path.c_str(), option};
        if (std::string(option) == "-o") words.push_back(copy.c_str());
        const long before = allocations.load();
        run(static_cast<int>(words.size()), words.data(), console_kind::shared, {stdin, output});
        return allocations.load() - before;
    };
    for (const char* option : {"-c", "-o"}) {
        SCOPED_TRACE(option);
        EXPECT_EQ(allocations_of(256 * testing::kib, option),
                  allocations_of(4096 * testing::kib, option));
    }
    std::fclose(output);
}

}  // namespace
}  // namespace quandrel::console
