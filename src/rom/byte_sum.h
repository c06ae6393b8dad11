// The sum of a block's bytes, which the checksum takes of every byte of an
// image: where the check spends much of its time, so each build has the
// fastest form its target allows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quandrel::rom {

// The sum of the `size` bytes at `bytes`.
std::uint64_t byte_sum(const unsigned char* bytes, std::size_t size);

}  // namespace quandrel::rom
