// The command-line path allocates no memory of its own: every buffer it
// needs has a fixed size. Counted by replacing the global operator new for
// the whole test binary.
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

}  // namespace
}  // namespace quandrel::console
