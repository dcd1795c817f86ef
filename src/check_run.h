// The program check's fast path: runs of records laid out alike, as
// assemblers write nearly all of them, checked a few wide loads a record.
// Shared by the SSE2 build (check.cc), the AVX2 build (check_avx2.cc) and the
// AVX-512 build (check_avx512.cc): each brings its Digits, which say how wide
// a load is and how short a record may be, and check and sum one record's
// digits with such loads.
#ifndef TVK_CHECK_RUN_H
#define TVK_CHECK_RUN_H

#include <cstring>

#include "tvk_hex.h"

// The fast path built for AVX2 and for AVX-512, where the program was
// (check_avx2.cc, check_avx512.cc).
std::size_t check_run_avx2(check_state &state, const unsigned char *in, std::size_t i,
                           std::size_t n, std::size_t line, std::size_t line_break);
std::size_t check_run_avx512(check_state &state, const unsigned char *in, std::size_t i,
                             std::size_t n, std::size_t line, std::size_t line_break);

namespace {
namespace check_run {

constexpr unsigned char LF = 0x0A;
constexpr unsigned char CR = 0x0D;
constexpr unsigned char RECORD_MARK = ':';
constexpr std::uint64_t FRAME_DIGITS = 10; // byte count, address, type, checksum
constexpr unsigned DATA_RECORD = 0;
constexpr std::uint64_t ADDRESS_LIMIT = 0x10000; // a record's own address has 16 bits
constexpr std::size_t MOST_DIGITS = 128;         // records of up to 58 bytes of data
constexpr std::uint64_t SHORTEST_KNOWN_RUN = 8;  // lines worth telling the conversion of

// Two upper-case hex digits for each byte, as they stand in a file, the
// first in the low byte.
struct hex_pair_table {
    std::uint16_t text[256];
};

constexpr hex_pair_table make_hex_pair_table()
{
    hex_pair_table t{};
    for (unsigned b = 0; b < 256; ++b)
        t.text[b] = static_cast<std::uint16_t>("0123456789ABCDEF"[b >> 4] |
                                               "0123456789ABCDEF"[b & 0xF] << 8);
    return t;
}

constexpr hex_pair_table HEX_PAIRS = make_hex_pair_table();

// Records laid out as the one before them: line bytes long, the last
// line_break of them (1 or 2) LF or CR LF, their digits in Chunks loads. A
// data record with the header expected of the next piece of the program (in
// upper case), hex digits and a right checksum only moves the program on;
// at any other line the run ends. Returns where that line begins.
template <typename Digits, unsigned Chunks>
std::size_t run(check_state &s, const unsigned char *in, std::size_t i, std::size_t n,
                std::size_t line, std::size_t line_break)
{
    const std::size_t digits = line - line_break - 1;
    const std::uint64_t held = (digits - FRAME_DIGITS) / 2;
    // Only where the program has begun and its first bytes are known.
    if (digits % 2 != 0 || held == 0 || held >= 0x100 || !s.has_data || s.first_bytes_known < 2)
        return i;
    // The header expected after the ':' (eight digits: byte count, address,
    // type 00), as the bytes of a little-endian word.
    const std::uint64_t count_and_type =
        std::uint64_t{HEX_PAIRS.text[held]} | std::uint64_t{HEX_PAIRS.text[DATA_RECORD]} << 48;
    const typename Digits::masks last = Digits::last_masks(digits - (Chunks - 1) * Digits::WIDTH);
    // The program's progress, kept here: the input's bytes may alias the state.
    const std::uint64_t base = s.base;
    const std::uint64_t first = s.next - base;
    std::uint64_t address = first;
    // How many records may follow here: while their addresses take 16 bits,
    // and up to the one that takes the program past its limit, which is
    // said of that record's line.
    std::uint64_t most = first < ADDRESS_LIMIT ? (ADDRESS_LIMIT - first + held - 1) / held : 0;
    if (s.bytes <= MAX_PROGRAM_BYTES && (MAX_PROGRAM_BYTES - s.bytes) / held < most)
        most = (MAX_PROGRAM_BYTES - s.bytes) / held;
    // The line's last two bytes, as a little-endian word: its LF, and a CR
    // before it or the record's last digit.
    const std::uint16_t break_mask = line_break == 2 ? 0xFFFF : 0xFF00;
    const std::uint16_t break_text = line_break == 2 ? CR | LF << 8 : LF << 8;
    std::uint64_t lines = 0;
    const std::size_t start = i;
    for (; lines < most && i + 1 + Chunks * Digits::WIDTH <= n && i + line <= n;
         i += line, ++lines, address += held) {
        const unsigned char *p = in + i;
        std::uint16_t end;
        std::memcpy(&end, p + line - 2, sizeof end);
        std::uint64_t expected = count_and_type |
                                 std::uint64_t{HEX_PAIRS.text[address >> 8]} << 16 |
                                 std::uint64_t{HEX_PAIRS.text[address & 0xFF]} << 32;
        std::uint64_t header;
        std::memcpy(&header, p + 1, sizeof header);
        if ((end & break_mask) != break_text || p[0] != RECORD_MARK || header != expected ||
            !Digits::template sum_to_zero<Chunks>(p + 1, last))
            break;
    }
    s.bytes += lines * held;
    s.next = base + address;
    s.line += lines;
    if (lines >= SHORTEST_KNOWN_RUN && s.runs_found < KNOWN_RUNS)
        s.runs[s.runs_found++] = {start, i, line, line_break};
    return i;
}

// The same for records whose digits take chunks loads, where there are few
// enough of them.
template <typename Digits, unsigned Chunks = 1>
std::size_t run(check_state &s, const unsigned char *in, std::size_t i, std::size_t n,
                std::size_t line, std::size_t line_break, std::size_t chunks)
{
    if (chunks == Chunks)
        return run<Digits, Chunks>(s, in, i, n, line, line_break);
    if constexpr (Chunks * Digits::WIDTH < MOST_DIGITS)
        return run<Digits, Chunks + 1>(s, in, i, n, line, line_break, chunks);
    return i;
}

// Where the line before in[i] was a record of hex digits, line bytes long
// with its line break: the run of records like it from in[i] on.
template <typename Digits>
std::size_t run_like(check_state &s, const unsigned char *in, std::size_t i, std::size_t n,
                     std::size_t line, std::size_t line_break)
{
    const std::size_t digits = line - line_break - 1;
    if (digits < Digits::FEWEST_DIGITS || digits > MOST_DIGITS)
        return i;
    return run<Digits>(s, in, i, n, line, line_break, (digits + Digits::WIDTH - 1) / Digits::WIDTH);
}

} // namespace check_run
} // namespace

#endif
