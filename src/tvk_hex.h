// tvk_hex: Intel HEX to TI-83 Plus raw-hex listing converter.
// The core shared by the program, the fuzzers and the web page: the
// conversion and the program check, both fed blocks of any size, and the
// listing's name. No I/O here.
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
#include <cstdint>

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

// Whole lines of a block that the program check found to be data records of
// hex digits, laid out alike: from begin up to end, each line bytes long,
// the last line_break (1 or 2) of them its LF or CR LF.
struct record_run {
    std::size_t begin;
    std::size_t end;
    std::size_t line;
    std::size_t line_break;
};

// Converts one block of input, n > 0 bytes. Bytes after a 0x1A are ignored
// and set state.ended. Where the program check has read the block first, its
// runs (in order) spare the conversion a second look at those lines.
std::size_t extract_block(extract_state &state, const char *in, std::size_t n, char *out,
                          const record_run *runs = nullptr, std::size_t run_count = 0);

// Ends the input: the last line ends here.
std::size_t extract_finish(extract_state &state, char *out);

// The program check: whether the records can make a program that runs when
// its listing is typed in. Fed the same blocks as the conversion:
//   check_state check;
//   check_start(check);
//   for each block of input:
//       check_block(check, block, size);
//   check_finish(check);
//   for each kind k:
//       n = check_warning(check, k, text); // text: WARNING_CAPACITY; 0: none
// It reads lines as the conversion does (LF or CR LF ends one, 0x1A ends the
// input) and keeps no more than this state, whatever the input.
enum check_kind : unsigned {
    CHECK_NOT_RECORD, // a line that is no Intel HEX record
    CHECK_NOT_HEX,    // a record with a character that is no hex digit
    CHECK_BYTE_COUNT, // a record whose byte count is not its length
    CHECK_CHECKSUM,   // a record whose bytes do not add up to 0
    CHECK_ORDER,      // a data record not where the one before it ended
    CHECK_ORIGIN,     // a program that does not start at PROGRAM_ORIGIN
    CHECK_HEADER,     // a program that starts with the header of a file sent to the calculator
    CHECK_SIZE,       // a program larger than the calculator can run
    CHECK_NO_DATA,    // no data at all
    CHECK_KINDS
};

constexpr std::uint32_t PROGRAM_ORIGIN = 0x9D95;     // where the calculator runs a program
constexpr std::uint32_t PROGRAM_END = 0xC000;        // it cannot run code from here on
constexpr std::uint32_t FILE_HEADER_ORIGIN = 0x9D93; // a program sent as a file starts BB 6D here
constexpr std::uint8_t FILE_HEADER[2] = {0xBB, 0x6D};
constexpr std::uint64_t MAX_PROGRAM_BYTES = PROGRAM_END - PROGRAM_ORIGIN; // 8,811
constexpr std::size_t WARNING_CAPACITY = 320; // one warning's text, ASCII, and a NUL

constexpr std::size_t KNOWN_RUNS = 32; // in a block, at most; any more are read again

// One kind of problem: where it was first seen and how often after that.
struct check_finding {
    std::uint64_t line;      // first line with it, from 1; 0 when never seen
    std::uint64_t more;      // lines after that one with it
    std::uint64_t detail[2]; // what the warning names: a character, addresses, a size
};

struct check_state {
    // The line being read.
    std::uint64_t line;   // its number, from 1
    std::uint64_t chars;  // its characters so far
    std::uint64_t digits; // hex digits after its ':' up to any other character
    unsigned bad;         // that other character, when skip is set in a record
    unsigned nibble;      // a digit waiting for the second digit of its byte
    unsigned sum;         // of its bytes so far
    std::uint8_t head[6]; // its first bytes: count, address, type, two of data
    bool record;          // it starts with ':'
    bool skip;            // nothing more of it is looked at: only where it ends
    bool cr_pending;      // a CR whose meaning depends on the byte after it
    bool ended;           // 0x1A was met: nothing after it is input
    unsigned scan_width;  // the loads to use: 64 (AVX-512), 32 (AVX2), 16 (SSE2), 0
                          // (none; tests set these), or CHECK_SCAN_AUTO, as
                          // check_start sets it
    // The program so far.
    std::uint64_t base;          // from the last extended address record
    std::uint64_t next;          // where the next data record should start
    std::uint64_t first_address; // of the program's first byte
    std::uint64_t first_line;    // of the first data record
    std::uint64_t bytes;         // of data in data records
    std::uint8_t first_bytes[2];
    unsigned first_bytes_known; // 0 to 2; 3 where a digit of them is missing
    bool has_data;
    check_finding found[CHECK_KINDS];
    // Runs of records laid out alike in the last block, for the conversion.
    record_run runs[KNOWN_RUNS];
    std::size_t runs_found;
};

// SSE2 loads for a start, the widest the machine has (AVX2, AVX-512) once the
// input is large; check_start's choice where those are built in.
constexpr unsigned CHECK_SCAN_AUTO = 1;

void check_start(check_state &state);
void check_block(check_state &state, const char *in, std::size_t n);
void check_finish(check_state &state);

// Writes the warning of kind into text (WARNING_CAPACITY bytes), one line of
// ASCII without a line break, NUL-terminated; returns its length, 0 when the
// input gave no such warning. It names no byte of the input but by its code.
std::size_t check_warning(const check_state &state, check_kind kind, char *text);

// The widest loads the check can use on this machine: 64, 32, 16 or 0.
unsigned widest_check_scan();

#endif
