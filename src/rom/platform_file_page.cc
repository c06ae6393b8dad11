// The page has no file system of its own: its files are held in memory.
#include "rom/platform_file.h"
#include "rom/platform_file_memory.h"

namespace quandrel::platform {

std::string_view name_as_opened(std::string_view utf8_path) { return utf8_path; }

const file_calls& system_file_calls() { return memory_file_calls(); }

const file_calls* active_file_calls = &memory_file_calls();

}  // namespace quandrel::platform
