// tvk_hex: Intel HEX to TI-83 Plus raw-hex listing converter.
// The core shared by the program, the fuzzers and the web page: the
// conversion, fed blocks of any size, and the listing's name. No I/O here.
//
// Converting a whole input:
//   extract_state state;
//   n = extract_start(state, out);                 // the "AsmPrgm" line
//   for each block of input:
//       n = extract_block(state, block, size, out); // out: listing_capacity(size)
//   n = extract_finish(state, out);                // the end of the input
// each call writing n listing bytes at out, to be appended in that order.
#ifndef TVK_HEX_H
#define TVK_HEX_H

#include <cstddef>

constexpr std::size_t NAME_BUFFER_SIZE = 501;  // 500 characters and a NUL
constexpr std::size_t RECORD_HEADER_CHARS = 9; // ":", count, address, type
constexpr std::size_t RECORD_TYPE_AT = 7;      // the two characters of the type
constexpr std::size_t CHECKSUM_CHARS = 2;      // a record's last two characters
constexpr unsigned DIGITS_PER_LISTING_LINE = 12;
constexpr std::size_t STRIPPED_NAME_CHARS = 4; // ".hex", or whatever stands there
constexpr char OUTPUT_NAME_SUFFIX[] = "_83p.hex";
constexpr char LISTING_HEADER[] = "AsmPrgm";

constexpr std::size_t OUTPUT_NAME_SUFFIX_CHARS = sizeof OUTPUT_NAME_SUFFIX - 1;
// The longest input name whose listing name still fits a name buffer.
constexpr std::size_t MAX_INPUT_NAME_CHARS =
    NAME_BUFFER_SIZE - 1 - OUTPUT_NAME_SUFFIX_CHARS + STRIPPED_NAME_CHARS;

// Writes the listing name for input_name into output_name (NAME_BUFFER_SIZE
// units): the name less its last four units, then OUTPUT_NAME_SUFFIX. A unit
// is a byte of a POSIX name, or a UTF-16 code unit of a Windows or web name.
// Returns false, with output_name empty, when the result would not fit.
template <typename Unit> bool derive_output_name(const Unit *input_name, Unit *output_name);
extern template bool derive_output_name<char>(const char *, char *);
extern template bool derive_output_name<char16_t>(const char16_t *, char16_t *);
extern template bool derive_output_name<wchar_t>(const wchar_t *, wchar_t *);

// Conversion state, kept between blocks so that input may arrive in pieces of
// any size. extract_start sets it up.
struct extract_state {
    std::size_t line_chars; // characters of the current line so far
    unsigned column;        // characters on the current listing line
    unsigned held;          // characters of the line not yet copied: maybe its checksum
    unsigned held_copyable; // of those, the ones before a NUL
    char held_chars[CHECKSUM_CHARS];
    bool skip_line;  // not a data record, or cut by a NUL in its header
    bool line_cut;   // a NUL was met: nothing more of this line is copied
    bool cr_pending; // a CR whose meaning depends on the byte after it
    bool ended;      // 0x1A was met: nothing after it is input
    bool portable;   // use the portable scan even where a faster one exists (tests
                     // set it after extract_start: both give the same listing)
};

// Bytes extract_block may write at out for an input block of n bytes; it
// covers extract_start and extract_finish with n = 0. Whole listing lines are
// stored sixteen bytes at a time, so a few bytes past the end may be written.
constexpr std::size_t listing_capacity(std::size_t n)
{
    return n + 2 * (n / DIGITS_PER_LISTING_LINE) + 32;
}

// Sets state up for a new input and writes the listing's first line.
std::size_t extract_start(extract_state &state, char *out);

// Converts one block of input, n > 0 bytes. Bytes after a 0x1A are ignored
// and set state.ended.
std::size_t extract_block(extract_state &state, const char *in, std::size_t n, char *out);

// Ends the input: the last line ends here.
std::size_t extract_finish(extract_state &state, char *out);

#endif
