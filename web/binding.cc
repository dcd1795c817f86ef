// The WebAssembly face of the core for the web page: fixed buffers in the
// module's memory that the page fills and reads, and calls that work on them.
// No I/O, no allocation: the page does the reading and the saving.
#include <cstddef>

#include "tvk_hex.h"

#define TVK_EXPORT(name) extern "C" __attribute__((export_name(name)))

namespace {

// The page copies input here, at most this much per call; the listing of one
// block goes to listing_block. Large enough that a call's cost is in the
// conversion, small enough to keep the module's memory at a few pages.
constexpr std::size_t INPUT_BLOCK_SIZE = 64 * 1024;
char input_block[INPUT_BLOCK_SIZE];
char listing_block[listing_capacity(INPUT_BLOCK_SIZE)];

char16_t input_name[NAME_BUFFER_SIZE];
char16_t output_name[NAME_BUFFER_SIZE];

extract_state state;

} // namespace

TVK_EXPORT("input_block") char *input_block_address()
{
    return input_block;
}

TVK_EXPORT("input_block_size") std::size_t input_block_size()
{
    return INPUT_BLOCK_SIZE;
}

TVK_EXPORT("listing_block") const char *listing_block_address()
{
    return listing_block;
}

// Starts a new listing; its first line is then in listing_block.
TVK_EXPORT("start") std::size_t start()
{
    return extract_start(state, listing_block);
}

// Converts the first n bytes of input_block (n at most INPUT_BLOCK_SIZE);
// returns the number of listing bytes now in listing_block.
TVK_EXPORT("convert") std::size_t convert(std::size_t n)
{
    if (n == 0 || n > INPUT_BLOCK_SIZE)
        return 0;
    return extract_block(state, input_block, n, listing_block);
}

// Whether the input has ended (a 0x1A byte): nothing after it is read.
TVK_EXPORT("ended") int ended()
{
    return state.ended ? 1 : 0;
}

TVK_EXPORT("finish") std::size_t finish()
{
    return extract_finish(state, listing_block);
}

TVK_EXPORT("input_name") char16_t *input_name_address()
{
    return input_name;
}

TVK_EXPORT("output_name") const char16_t *output_name_address()
{
    return output_name;
}

// Units the page may put in input_name: the rest of the buffer is the NUL.
TVK_EXPORT("name_capacity") std::size_t name_capacity()
{
    return NAME_BUFFER_SIZE - 1;
}

// Names the listing after the first n units of input_name; returns the
// length of output_name, or -1 where the name would not fit.
TVK_EXPORT("derive_name") int derive_name(std::size_t n)
{
    input_name[n < NAME_BUFFER_SIZE - 1 ? n : NAME_BUFFER_SIZE - 1] = 0;
    if (!derive_output_name(input_name, output_name))
        return -1;
    int length = 0;
    while (output_name[length] != 0)
        ++length;
    return length;
}
