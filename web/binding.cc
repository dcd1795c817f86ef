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
check_state check;
// The check's warnings, each on a line of its own.
char report_text[CHECK_KINDS * WARNING_CAPACITY];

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

// Starts a new listing and its check; the listing's first line is then in
// listing_block.
TVK_EXPORT("start") std::size_t start()
{
    check_start(check);
    return extract_start(state, listing_block);
}

// Converts the first n bytes of input_block (n at most INPUT_BLOCK_SIZE);
// returns the number of listing bytes now in listing_block.
TVK_EXPORT("convert") std::size_t convert(std::size_t n)
{
    if (n == 0 || n > INPUT_BLOCK_SIZE)
        return 0;
    std::size_t listed = extract_block(state, input_block, n, listing_block);
    check_block(check, input_block, n);
    return listed;
}

// Whether the input has ended (a 0x1A byte): nothing after it is read.
TVK_EXPORT("ended") int ended()
{
    return state.ended ? 1 : 0;
}

TVK_EXPORT("finish") std::size_t finish()
{
    check_finish(check);
    return extract_finish(state, listing_block);
}

TVK_EXPORT("report_block") const char *report_block_address()
{
    return report_text;
}

// After finish: the check's warnings in report_block, each ended by a line
// break, in the order the command line shows them; returns their length.
TVK_EXPORT("check_report") std::size_t check_report()
{
    std::size_t n = 0;
    for (unsigned kind = 0; kind < CHECK_KINDS; ++kind) {
        std::size_t length = check_warning(check, static_cast<check_kind>(kind), report_text + n);
        if (length > 0) {
            n += length;
            report_text[n++] = '\n';
        }
    }
    return n;
}

// The program's size in bytes: the data of its data records.
TVK_EXPORT("program_bytes") double program_bytes()
{
    return static_cast<double>(check.bytes);
}

// The address of the program's first byte, or -1 where it has none.
TVK_EXPORT("program_start") double program_start()
{
    return check.has_data ? static_cast<double>(check.first_address) : -1;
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
