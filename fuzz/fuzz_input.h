// The conversion's and the check's fuzzers take the same input: its first two
// bytes give the sizes of the blocks (1 to 256, taken in turn) that the rest,
// the input file, is fed in.
#ifndef TVK_FUZZ_INPUT_H
#define TVK_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <string>

struct fuzz_input {
    std::size_t block_sizes[2];
    std::string file;
};

// False where the data is too short to hold the two block sizes.
inline bool read_fuzz_input(const std::uint8_t *data, std::size_t size, fuzz_input &input)
{
    if (size < 2)
        return false;
    input.block_sizes[0] = data[0] + 1u;
    input.block_sizes[1] = data[1] + 1u;
    input.file.assign(reinterpret_cast<const char *>(data) + 2, size - 2);
    return true;
}

#endif
