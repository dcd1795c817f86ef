// Raw-hex extraction: the data of every data record (type 00), without its
// checksum, twelve characters to a listing line, every line break CR LF.
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tvk_hex.h"

namespace {

constexpr unsigned char NUL = 0x00;
constexpr unsigned char LF = 0x0A;
constexpr unsigned char CR = 0x0D;
constexpr unsigned char END_MARK = 0x1A; // text-mode end of file
// Every byte above this is an ordinary character of a line; the fast paths
// look for the first one that is not.
constexpr unsigned char LAST_SPECIAL = END_MARK;
constexpr char LINE_BREAK[] = "\r\n";
constexpr std::size_t LINE_BREAK_CHARS = sizeof LINE_BREAK - 1;
constexpr std::size_t LISTING_LINE_BYTES = DIGITS_PER_LISTING_LINE + LINE_BREAK_CHARS;
constexpr std::size_t WIDE_STORE = 16; // bytes moved at once by the fixed-size copies

// Copied characters are gathered here and cut into listing lines in bulk.
constexpr std::size_t STAGE_SIZE = 4096;

// Room after the gathered characters for wide copies that run over.
constexpr std::size_t STAGE_SLACK = 2 * WIDE_STORE;

struct sink {
    extract_state &s;
    char *out;
    char *stage; // STAGE_SIZE + STAGE_SLACK bytes
    std::size_t staged;
    const record_run *run; // the next run of lines known to be data records
    const record_run *runs_end;
};

constexpr std::size_t NO_RUN = ~std::size_t{0};

// Cuts n copied characters into listing lines. Reads up to WIDE_STORE bytes
// past each whole line at p, and may write two bytes past the last one.
char *cut_lines(extract_state &s, const char *p, std::size_t n, char *out)
{
    if (s.column > 0) { // finish the current listing line first
        std::size_t k = DIGITS_PER_LISTING_LINE - s.column;
        if (n < k)
            k = n;
        std::memcpy(out, p, k);
        out += k;
        p += k;
        n -= k;
        s.column += static_cast<unsigned>(k);
        if (s.column < DIGITS_PER_LISTING_LINE)
            return out;
        std::memcpy(out, LINE_BREAK, LINE_BREAK_CHARS);
        out += LINE_BREAK_CHARS;
        s.column = 0;
    }
    // Each line in one wide store; its line break overwrites what is extra.
    auto put_line = [](char *to, const char *from) {
        std::memcpy(to, from, WIDE_STORE);
        std::memcpy(to + DIGITS_PER_LISTING_LINE, LINE_BREAK, LINE_BREAK_CHARS);
    };
    constexpr std::size_t LINES_AT_ONCE = 4;
    for (; n >= LINES_AT_ONCE * DIGITS_PER_LISTING_LINE;
         n -= LINES_AT_ONCE * DIGITS_PER_LISTING_LINE) {
        for (std::size_t j = 0; j < LINES_AT_ONCE; ++j)
            put_line(out + j * LISTING_LINE_BYTES, p + j * DIGITS_PER_LISTING_LINE);
        out += LINES_AT_ONCE * LISTING_LINE_BYTES;
        p += LINES_AT_ONCE * DIGITS_PER_LISTING_LINE;
    }
    for (; n >= DIGITS_PER_LISTING_LINE; n -= DIGITS_PER_LISTING_LINE) {
        put_line(out, p);
        out += LISTING_LINE_BYTES;
        p += DIGITS_PER_LISTING_LINE;
    }
    std::memcpy(out, p, n);
    s.column = static_cast<unsigned>(n);
    return out + n;
}

void flush(sink &k)
{
    k.out = cut_lines(k.s, k.stage, k.staged, k.out);
    k.staged = 0;
}

void emit(sink &k, const char *p, std::size_t n)
{
    while (n > 0) {
        if (k.staged == STAGE_SIZE)
            flush(k);
        std::size_t m = STAGE_SIZE - k.staged;
        if (n < m)
            m = n;
        std::memcpy(k.stage + k.staged, p, m);
        k.staged += m;
        p += m;
        n -= m;
    }
}

// A data record's data field, from a block in which readable_end bounds what
// may be read: sixteen bytes at a time where that stays inside the block.
void emit_data(sink &k, const char *p, std::size_t n, const char *readable_end)
{
    std::size_t wide = (n + WIDE_STORE - 1) / WIDE_STORE * WIDE_STORE;
    if (n > STAGE_SIZE || wide > static_cast<std::size_t>(readable_end - p)) {
        emit(k, p, n);
        return;
    }
    if (k.staged + n > STAGE_SIZE)
        flush(k);
    char *to = k.stage + k.staged;
    for (std::size_t j = 0; j < wide; j += WIDE_STORE)
        std::memcpy(to + j, p + j, WIDE_STORE);
    k.staged += n;
}

// Where the first byte at or below LAST_SPECIAL stands in p[i, n); n where
// there is none. Eight bytes at a time, in any C++.
struct portable_scan {
    static std::size_t first_special(const unsigned char *p, std::size_t i, std::size_t n)
    {
        constexpr std::uint64_t ONES = 0x0101010101010101u;
        constexpr std::uint64_t HIGH_BITS = 0x8080808080808080u;
        for (; i + 8 <= n; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, p + i, sizeof word);
            // A high bit for each byte below LAST_SPECIAL + 1 (and maybe for
            // bytes after it, which the loop below does not reach).
            if (((word - ONES * (LAST_SPECIAL + 1)) & ~word & HIGH_BITS) != 0)
                break;
        }
        while (i < n && p[i] > LAST_SPECIAL)
            ++i;
        return i;
    }
    // Whether p[0, n), n >= 16, holds a byte at or below LAST_SPECIAL.
    template <unsigned Chunks> static bool any_special(const unsigned char *p, std::size_t n)
    {
        return first_special(p, 0, n) < n;
    }
};

#if defined(__SSE2__)
// The same, sixteen bytes at a time.
struct sse2_scan {
    // 0xFF for each of the sixteen bytes at p that is at or below LAST_SPECIAL.
    static __m128i special_bytes(const unsigned char *p)
    {
        const __m128i limit = _mm_set1_epi8(static_cast<char>(LAST_SPECIAL));
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        return _mm_cmpeq_epi8(_mm_min_epu8(v, limit), v);
    }
    static unsigned specials(const unsigned char *p)
    {
        return static_cast<unsigned>(_mm_movemask_epi8(special_bytes(p)));
    }
    static std::size_t first_special(const unsigned char *p, std::size_t i, std::size_t n)
    {
        for (; i + 16 <= n; i += 16)
            if (unsigned mask = specials(p + i))
                return i + static_cast<std::size_t>(__builtin_ctz(mask));
        if (i == n)
            return n;
        if (n < 16)
            return portable_scan::first_special(p, i, n);
        // The last bytes, in one load that ends where the block ends.
        unsigned mask = specials(p + n - 16) >> (16 - (n - i));
        return mask ? i + static_cast<std::size_t>(__builtin_ctz(mask)) : n;
    }
    // Whether p[0, n) holds a byte at or below LAST_SPECIAL, where n takes
    // Chunks loads of sixteen: the last one ends where p[0, n) ends.
    template <unsigned Chunks> static bool any_special(const unsigned char *p, std::size_t n)
    {
        __m128i found = special_bytes(p + n - 16);
        for (unsigned i = 0; i + 1 < Chunks; ++i)
            found = _mm_or_si128(found, special_bytes(p + 16 * i));
        return _mm_movemask_epi8(found) != 0;
    }
};
using fast_scan = sse2_scan;
#else
using fast_scan = portable_scan;
#endif

void end_line(extract_state &s)
{
    s.line_chars = 0;
    s.held = 0;
    s.held_copyable = 0;
    s.skip_line = false;
    s.line_cut = false;
}

// One character of the current line. A line's last two characters are its
// checksum, so the newest two are held back until more of the line follows.
void line_char(sink &k, char c)
{
    extract_state &s = k.s;
    std::size_t at = s.line_chars++;
    if (at < RECORD_HEADER_CHARS) {
        if (c == static_cast<char>(NUL) || (at >= RECORD_TYPE_AT && c != '0'))
            s.skip_line = true; // not a data record, or nothing of it is copied
        return;
    }
    if (s.skip_line)
        return;
    if (c == static_cast<char>(NUL))
        s.line_cut = true;
    if (s.held == CHECKSUM_CHARS) { // the oldest held character is no checksum
        if (s.held_copyable > 0) {
            emit(k, s.held_chars, 1);
            s.held_chars[0] = s.held_chars[1];
            --s.held_copyable;
        }
        --s.held;
    }
    if (!s.line_cut)
        s.held_chars[s.held_copyable++] = c;
    ++s.held;
}

// A run of ordinary characters in the data field of an uncut data record.
void line_run(sink &k, const char *p, std::size_t n)
{
    extract_state &s = k.s;
    s.line_chars += n;
    if (n >= CHECKSUM_CHARS) {
        emit(k, s.held_chars, s.held);
        emit(k, p, n - CHECKSUM_CHARS);
        std::memcpy(s.held_chars, p + n - CHECKSUM_CHARS, CHECKSUM_CHARS);
        s.held = s.held_copyable = CHECKSUM_CHARS;
        return;
    }
    if (s.held == CHECKSUM_CHARS) {
        emit(k, s.held_chars, 1);
        s.held_chars[0] = s.held_chars[1];
        --s.held;
    }
    s.held_chars[s.held++] = *p;
    s.held_copyable = s.held;
}

bool is_data_record(const char *line, std::size_t length)
{
    return length > RECORD_HEADER_CHARS + CHECKSUM_CHARS && line[RECORD_TYPE_AT] == '0' &&
           line[RECORD_TYPE_AT + 1] == '0';
}

// Lines laid out as the one before them: line bytes long, the last
// line_break of them (1 or 2) LF or CR LF, only ordinary characters before,
// which take Chunks loads of sixteen bytes. An assembler writes nearly all
// its records so. Returns where the first other line begins.
template <typename Scan, unsigned Chunks>
std::size_t same_lines(sink &k, const char *in, std::size_t i, std::size_t n, std::size_t line,
                       std::size_t line_break, std::size_t stop_at)
{
    const std::size_t length = line - line_break;
    const std::size_t data = length - RECORD_HEADER_CHARS - CHECKSUM_CHARS;
    // Room after the line for the wide copies of its data to read.
    for (; i + line + 2 * WIDE_STORE <= n && i != stop_at; i += line) {
        const char *p = in + i;
        if (p[line - 1] != static_cast<char>(LF) ||
            (line_break == 2 && p[length] != static_cast<char>(CR)) ||
            Scan::template any_special<Chunks>(reinterpret_cast<const unsigned char *>(p), length))
            break;
        if (!is_data_record(p, length))
            continue;
        if (k.staged + data > STAGE_SIZE)
            flush(k);
        // As many wide copies as loads above: a few bytes too many at most.
        char *to = k.stage + k.staged;
        for (unsigned j = 0; j < Chunks; ++j)
            std::memcpy(to + WIDE_STORE * j, p + RECORD_HEADER_CHARS + WIDE_STORE * j, WIDE_STORE);
        k.staged += data;
    }
    return i;
}

constexpr std::size_t MOST_CHUNKS = 8; // lines of up to 128 characters: records of 58 bytes

template <typename Scan>
std::size_t same_lines(sink &k, const char *in, std::size_t i, std::size_t n, std::size_t line,
                       std::size_t line_break, std::size_t stop_at)
{
    const std::size_t length = line - line_break;
    if (length < WIDE_STORE || length > WIDE_STORE * MOST_CHUNKS)
        return i;
    switch ((length + WIDE_STORE - 1) / WIDE_STORE) {
    case 1:
        return same_lines<Scan, 1>(k, in, i, n, line, line_break, stop_at);
    case 2:
        return same_lines<Scan, 2>(k, in, i, n, line, line_break, stop_at);
    case 3:
        return same_lines<Scan, 3>(k, in, i, n, line, line_break, stop_at);
    case 4:
        return same_lines<Scan, 4>(k, in, i, n, line, line_break, stop_at);
    case 5:
        return same_lines<Scan, 5>(k, in, i, n, line, line_break, stop_at);
    case 6:
        return same_lines<Scan, 6>(k, in, i, n, line, line_break, stop_at);
    case 7:
        return same_lines<Scan, 7>(k, in, i, n, line, line_break, stop_at);
    default:
        return same_lines<Scan, 8>(k, in, i, n, line, line_break, stop_at);
    }
}

// Where the next run of known lines at or after i begins; NO_RUN where
// there is none.
std::size_t next_run(sink &k, std::size_t i)
{
    while (k.run != k.runs_end && k.run->begin < i)
        ++k.run;
    return k.run != k.runs_end ? k.run->begin : NO_RUN;
}

// Copies the data of the records laid out alike from in[i] up to end
// straight into listing lines, a wide store for each piece of a line, with
// no gathering first; returns where it stopped: before the first record
// whose wide loads would pass readable_end.
std::size_t copy_lines(sink &k, const char *in, std::size_t i, std::size_t end, std::size_t line,
                       std::size_t data, const char *readable_end)
{
    char *out = k.out;
    std::size_t column = k.s.column;
    for (; i < end; i += line) {
        const char *p = in + i + RECORD_HEADER_CHARS;
        if (static_cast<std::size_t>(readable_end - p) < data + WIDE_STORE)
            break;
        std::size_t left = data;
        // The rest of the listing line, or of the data where that is less;
        // the store may write past it what the next store overwrites.
        for (;;) {
            std::size_t take = DIGITS_PER_LISTING_LINE - column;
            std::memcpy(out, p, WIDE_STORE);
            if (left < take) {
                out += left;
                column += left;
                break;
            }
            std::memcpy(out + take, LINE_BREAK, LINE_BREAK_CHARS);
            out += take + LINE_BREAK_CHARS;
            p += take;
            left -= take;
            column = 0;
        }
    }
    k.out = out;
    k.s.column = static_cast<unsigned>(column);
    return i;
}

// Lines the program check found to be data records of hex digits, laid out
// alike: their data is copied with no second look at what they hold.
std::size_t known_lines(sink &k, const char *in, std::size_t n, const record_run &run)
{
    const std::size_t data = run.line - run.line_break - RECORD_HEADER_CHARS - CHECKSUM_CHARS;
    flush(k); // what came before goes first
    std::size_t i = copy_lines(k, in, run.begin, run.end, run.line, data, in + n);
    for (; i < run.end; i += run.line)
        emit_data(k, in + i + RECORD_HEADER_CHARS, data, in + n);
    return i;
}

// Whole lines that begin at in[i] and end in this block with only ordinary
// characters before their LF or CR LF; returns where the first other line
// begins.
template <typename Scan>
std::size_t whole_lines(sink &k, const char *in, std::size_t i, std::size_t n)
{
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(in);
    while (i < n) {
        if (next_run(k, i) == i) {
            i = known_lines(k, in, n, *k.run++);
            continue;
        }
        std::size_t stop = Scan::first_special(bytes, i, n);
        std::size_t next;
        if (stop < n && bytes[stop] == LF)
            next = stop + 1;
        else if (stop + 1 < n && bytes[stop] == CR && bytes[stop + 1] == LF)
            next = stop + 2;
        else
            return i;
        std::size_t length = stop - i;
        if (is_data_record(in + i, length))
            emit_data(k, in + i + RECORD_HEADER_CHARS,
                      length - RECORD_HEADER_CHARS - CHECKSUM_CHARS, in + n);
        i = same_lines<Scan>(k, in, next, n, next - i, next - stop, next_run(k, next));
    }
    return i;
}

// The rest of a line, whatever it holds, up to and including its LF, or up
// to the block's end or a 0x1A; returns where it stopped.
template <typename Scan>
std::size_t line_part(sink &k, const char *in, std::size_t i, std::size_t n)
{
    extract_state &s = k.s;
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(in);
    while (i < n) {
        if (!s.cr_pending && (s.skip_line || (s.line_cut && s.held_copyable == 0))) {
            // Nothing more of this line is copied: on to its end.
            const void *lf = std::memchr(in + i, LF, n - i);
            std::size_t stop =
                lf ? static_cast<std::size_t>(static_cast<const char *>(lf) - in) : n;
            const void *mark = std::memchr(in + i, END_MARK, stop - i);
            if (mark) {
                s.ended = true;
                return n;
            }
            if (!lf)
                return n;
            end_line(s);
            return stop + 1;
        }
        if (!s.cr_pending && !s.line_cut && s.line_chars >= RECORD_HEADER_CHARS) {
            std::size_t stop = Scan::first_special(bytes, i, n);
            if (stop > i) {
                line_run(k, in + i, stop - i);
                i = stop;
                continue;
            }
        }
        unsigned char c = bytes[i++];
        if (s.cr_pending) {
            s.cr_pending = false;
            if (c == LF) {
                end_line(s);
                return i;
            }
            line_char(k, static_cast<char>(CR)); // not followed by LF: an ordinary character
        }
        if (c == END_MARK) {
            s.ended = true;
            return n;
        }
        if (c == LF) {
            end_line(s);
            return i;
        }
        if (c == CR)
            s.cr_pending = true;
        else
            line_char(k, static_cast<char>(c));
    }
    return i;
}

template <typename Scan>
std::size_t convert_block(extract_state &s, const char *in, std::size_t n, char *out,
                          const record_run *runs, std::size_t run_count)
{
    char stage[STAGE_SIZE + STAGE_SLACK];
    sink k{s, out, stage, 0, runs, runs + run_count};
    std::size_t i = 0;
    while (i < n && !s.ended) {
        if (s.line_chars == 0 && !s.cr_pending) {
            i = whole_lines<Scan>(k, in, i, n);
            if (i == n)
                break;
        }
        i = line_part<Scan>(k, in, i, n);
    }
    flush(k);
    return static_cast<std::size_t>(k.out - out);
}

} // namespace

std::size_t extract_start(extract_state &s, char *out)
{
    s = extract_state{};
    std::memcpy(out, LISTING_HEADER, sizeof LISTING_HEADER - 1);
    std::memcpy(out + sizeof LISTING_HEADER - 1, LINE_BREAK, LINE_BREAK_CHARS);
    return sizeof LISTING_HEADER - 1 + LINE_BREAK_CHARS;
}

std::size_t extract_block(extract_state &s, const char *in, std::size_t n, char *out,
                          const record_run *runs, std::size_t run_count)
{
    if (s.portable)
        return convert_block<portable_scan>(s, in, n, out, runs, run_count);
    return convert_block<fast_scan>(s, in, n, out, runs, run_count);
}

std::size_t extract_finish(extract_state &s, char *out)
{
    char stage[STAGE_SIZE + STAGE_SLACK];
    sink k{s, out, stage, 0, nullptr, nullptr};
    if (s.cr_pending) { // the input's last character
        s.cr_pending = false;
        line_char(k, static_cast<char>(CR));
    }
    end_line(s); // what is still held is the last line's checksum
    s.ended = true;
    flush(k);
    return static_cast<std::size_t>(k.out - out);
}
