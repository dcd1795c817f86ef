// The program check: whether the records of an Intel HEX file can make a
// program that runs when its listing is typed into a TI-83 Plus. Records are
// checked as they come, block by block; the program is followed by its
// addresses and size. Nothing here changes the listing.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(TVK_CHECK_WIDE)
#include <cpuid.h>
#endif

#include "check_run.h"
#include "tvk_hex.h"

namespace {

using check_run::CR;
using check_run::DATA_RECORD;
using check_run::FRAME_DIGITS; // byte count, address, type, checksum
using check_run::LF;
using check_run::RECORD_MARK;
constexpr unsigned char END_MARK = 0x1A; // text-mode end of file
constexpr unsigned NOT_A_DIGIT = 16;

// Record layout, counted in hex digits after the ':'.
constexpr std::uint64_t HEADER_DIGITS = 8; // byte count, address, type
constexpr std::size_t COUNT_BYTE = 0;
constexpr std::size_t ADDRESS_BYTE = 1; // two bytes, high first
constexpr std::size_t TYPE_BYTE = 3;
constexpr std::size_t DATA_BYTE = 4; // the first byte of data
constexpr std::size_t HEAD_BYTES = sizeof(check_state{}.head);
constexpr unsigned HIGHEST_RECORD_TYPE = 5;
constexpr unsigned SEGMENT_RECORD = 2; // extended segment address: bits 4-19
constexpr unsigned LINEAR_RECORD = 4;  // extended linear address: bits 16-31
constexpr unsigned SEGMENT_SHIFT = 4;
constexpr unsigned LINEAR_SHIFT = 16;
constexpr std::uint64_t ADDRESS_RECORD_DIGITS = FRAME_DIGITS + 4; // two bytes of data
constexpr unsigned FIRST_BYTES_UNKNOWABLE = 3;                    // no header can be seen in them
constexpr std::uint64_t NO_TYPE = 0x100;                          // detail of a line without ':'
constexpr unsigned SSE2_WIDTH = 16;
#if defined(TVK_CHECK_WIDE)
constexpr unsigned AVX2_WIDTH = 32;
constexpr unsigned AVX512_WIDTH = 64;
constexpr std::uint64_t ASK_FOR_WIDER_AFTER_LINES = 16384; // some 700 KB of records
#endif

// Each byte's value as a hex digit, NOT_A_DIGIT for the others.
struct digit_table {
    unsigned char value[256];
};

constexpr digit_table make_digit_table()
{
    digit_table t{};
    for (unsigned c = 0; c < 256; ++c)
        t.value[c] = NOT_A_DIGIT;
    for (unsigned c = '0'; c <= '9'; ++c)
        t.value[c] = static_cast<unsigned char>(c - '0');
    for (unsigned c = 'A'; c <= 'F'; ++c) {
        t.value[c] = static_cast<unsigned char>(c - 'A' + 10);
        t.value[c + ('a' - 'A')] = static_cast<unsigned char>(c - 'A' + 10);
    }
    return t;
}

constexpr digit_table DIGITS = make_digit_table();

void note(check_state &s, check_kind kind, std::uint64_t a = 0, std::uint64_t b = 0)
{
    check_finding &f = s.found[kind];
    if (f.line != 0) {
        ++f.more;
        return;
    }
    f.line = s.line;
    f.detail[0] = a;
    f.detail[1] = b;
}

// Hex digits of the current record from p, up to n of them; stops at the
// first other character and returns how many were digits. Works on copies of
// the state's fields: the input's bytes may alias anything.
std::size_t take_digits(check_state &s, const unsigned char *p, std::size_t n)
{
    std::uint64_t digits = s.digits;
    unsigned sum = s.sum;
    unsigned nibble = s.nibble;
    std::size_t i = 0;
    for (; i < n; ++i) {
        unsigned value = DIGITS.value[p[i]];
        if (value == NOT_A_DIGIT)
            break;
        if ((digits & 1) == 0) {
            nibble = value;
        } else {
            unsigned byte = nibble << 4 | value;
            sum += byte;
            if (digits / 2 < HEAD_BYTES)
                s.head[digits / 2] = static_cast<std::uint8_t>(byte);
        }
        ++digits;
        // Past the head, two digits at a time.
        if ((digits & 1) == 0 && digits / 2 >= HEAD_BYTES) {
            for (++i; i + 1 < n; i += 2) {
                unsigned high = DIGITS.value[p[i]];
                unsigned low = DIGITS.value[p[i + 1]];
                if ((high | low) >= NOT_A_DIGIT)
                    break;
                sum += high << 4 | low;
                digits += 2;
            }
            --i;
        }
    }
    s.digits = digits;
    s.sum = sum;
    s.nibble = nibble;
    return i;
}

// Characters of the current line: the start of a record, its digits, and
// the first character that is neither, after which only the count matters.
void take_chars(check_state &s, const unsigned char *p, std::size_t n)
{
    if (n == 0)
        return;
    std::size_t i = 0;
    if (s.chars == 0) {
        s.record = p[0] == RECORD_MARK;
        s.skip = !s.record;
        i = 1;
    }
    if (!s.skip && i < n) {
        i += take_digits(s, p + i, n - i);
        if (i < n) {
            s.bad = p[i];
            s.skip = true;
        }
    }
    s.chars += n;
}

void take_char(check_state &s, unsigned char c)
{
    take_chars(s, &c, 1);
}

// A data record of digits hex digits after its ':', whose header was read.
void data_record(check_state &s, std::uint64_t digits)
{
    // What the listing copies: the characters between header and checksum.
    std::uint64_t held = digits > FRAME_DIGITS ? (digits - FRAME_DIGITS) / 2 : 0;
    if (held == 0)
        return;
    std::uint64_t address =
        s.base + (std::uint64_t{s.head[ADDRESS_BYTE]} << 8 | s.head[ADDRESS_BYTE + 1]);
    if (!s.has_data) {
        s.has_data = true;
        s.first_address = address;
        s.first_line = s.line;
    } else if (address != s.next) {
        note(s, CHECK_ORDER, address, s.next);
    }
    s.next = address + held;
    for (std::size_t k = 0; k < 2 && k < held && s.first_bytes_known < 2; ++k)
        if (s.digits >= 2 * (DATA_BYTE + k + 1)) // a byte of hex digits
            s.first_bytes[s.first_bytes_known++] = s.head[DATA_BYTE + k];
        else
            s.first_bytes_known = FIRST_BYTES_UNKNOWABLE; // a digit is missing
    bool was_within = s.bytes <= MAX_PROGRAM_BYTES;
    s.bytes += held;
    if (was_within && s.bytes > MAX_PROGRAM_BYTES)
        note(s, CHECK_SIZE);
}

// What the line just read was, once it has ended.
void classify_line(check_state &s)
{
    if (!s.record) {
        note(s, CHECK_NOT_RECORD, NO_TYPE);
        return;
    }
    const std::uint64_t digits = s.chars - 1; // characters after the ':'
    const bool header_read = s.digits >= HEADER_DIGITS;
    const unsigned type = s.head[TYPE_BYTE];
    if (s.skip) {
        note(s, CHECK_NOT_HEX, s.bad);
        if (header_read && type == DATA_RECORD)
            data_record(s, digits);
        return;
    }
    if (!header_read) {
        note(s, CHECK_BYTE_COUNT);
        return;
    }
    if (type > HIGHEST_RECORD_TYPE) {
        note(s, CHECK_NOT_RECORD, type);
        return;
    }
    if (digits != FRAME_DIGITS + 2 * std::uint64_t{s.head[COUNT_BYTE]})
        note(s, CHECK_BYTE_COUNT);
    if (digits % 2 == 0 && digits >= FRAME_DIGITS && (s.sum & 0xFF) != 0)
        note(s, CHECK_CHECKSUM);
    const std::uint64_t value = std::uint64_t{s.head[DATA_BYTE]} << 8 | s.head[DATA_BYTE + 1];
    if (type == DATA_RECORD)
        data_record(s, digits);
    else if (type == SEGMENT_RECORD && digits == ADDRESS_RECORD_DIGITS)
        s.base = value << SEGMENT_SHIFT;
    else if (type == LINEAR_RECORD && digits == ADDRESS_RECORD_DIGITS)
        s.base = value << LINEAR_SHIFT;
}

void end_line(check_state &s)
{
    if (s.chars > 0)
        classify_line(s);
    ++s.line;
    s.chars = 0;
    s.digits = 0;
    s.sum = 0;
    s.record = false;
    s.skip = false;
}

#if defined(__SSE2__)
// SSE2 loads of sixteen digits for the fast path.
struct sse2_digits {
    static constexpr std::size_t WIDTH = SSE2_WIDTH;
    static constexpr std::size_t FEWEST_DIGITS = WIDTH; // shorter ones are left to the slow path
    // The last load's digits of the line, and which are the high digit of a
    // byte; a whole load holds eight bytes, high digit first.
    struct masks {
        __m128i in_line;
        __m128i high;
    };

    static masks last_masks(std::size_t digits)
    {
        alignas(16) unsigned char in_line[WIDTH], high[WIDTH];
        for (std::size_t b = 0; b < WIDTH; ++b) {
            in_line[b] = b < digits ? 0xFF : 0;
            high[b] = b < digits && b % 2 == 0 ? 0xFF : 0;
        }
        return {_mm_load_si128(reinterpret_cast<const __m128i *>(in_line)),
                _mm_load_si128(reinterpret_cast<const __m128i *>(high))};
    }

    // Whether the digits at p, Chunks loads, are all hex digits whose bytes
    // add up to 0 (mod 256).
    template <unsigned Chunks> static bool sum_to_zero(const unsigned char *p, const masks &last)
    {
        const __m128i zero = _mm_setzero_si128();
        const __m128i high_digits = _mm_set1_epi16(0x00FF);
        // Saturating adds set a byte's high bit when it is past 9, or past 5.
        const __m128i past_9 = _mm_set1_epi8(0x80 - 10);
        const __m128i past_5 = _mm_set1_epi8(0x80 - 6);
        // The bytes sum to 16 times their high digits and once the low ones:
        // to all the digits and 15 times the high ones. Byte-wide sums wrap
        // at 256, as the checksum does.
        __m128i neither_found = zero, all = zero, high = zero;
        for (unsigned j = 0; j < Chunks; ++j) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + j * WIDTH));
            __m128i digit = _mm_sub_epi8(v, _mm_set1_epi8('0'));
            __m128i letter = _mm_sub_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
            __m128i neither =
                _mm_and_si128(_mm_adds_epu8(digit, past_9), _mm_adds_epu8(letter, past_5));
            __m128i value = _mm_min_epu8(digit, _mm_add_epi8(letter, _mm_set1_epi8(10)));
            if (j + 1 < Chunks) {
                neither_found = _mm_or_si128(neither_found, neither);
                high = _mm_add_epi8(high, _mm_and_si128(value, high_digits));
            } else {
                neither_found = _mm_or_si128(neither_found, _mm_and_si128(neither, last.in_line));
                value = _mm_and_si128(value, last.in_line);
                high = _mm_add_epi8(high, _mm_and_si128(value, last.high));
            }
            all = _mm_add_epi8(all, value);
        }
        __m128i high_sums = _mm_sad_epu8(high, zero);
        __m128i sums = _mm_add_epi64(_mm_sad_epu8(all, zero),
                                     _mm_sub_epi64(_mm_slli_epi64(high_sums, 4), high_sums));
        unsigned byte_sum = static_cast<unsigned>(_mm_cvtsi128_si32(sums) +
                                                  _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
        return _mm_movemask_epi8(neither_found) == 0 && (byte_sum & 0xFF) == 0;
    }
};
#endif

#if defined(TVK_CHECK_WIDE)
// The widest loads the processor and the system run: AVX-512 (F and BW),
// AVX2 or SSE2. Each question to the processor costs microseconds (in a
// virtual machine far more than a small file's whole check), so it is asked
// once, and only for large inputs.
unsigned machine_width()
{
    static unsigned known = 0;
    if (known == 0) {
        // XCR0: the registers the system saves: SSE and AVX, and for AVX-512
        // also the mask registers and the upper halves and upper sixteen.
        constexpr unsigned SAVED_SSE_AND_AVX = 0x6;
        constexpr unsigned SAVED_AVX512 = 0xE6;
        unsigned a = 0, b = 0, c = 0, d = 0;
        unsigned saved = 0;
        if (__get_cpuid(1, &a, &b, &c, &d) && (c & bit_OSXSAVE) && (c & bit_AVX)) {
            unsigned high = 0;
            __asm__("xgetbv" : "=a"(saved), "=d"(high) : "c"(0));
        }
        b = 0;
        if ((saved & SAVED_SSE_AND_AVX) == SAVED_SSE_AND_AVX)
            __get_cpuid_count(7, 0, &a, &b, &c, &d);
        if ((saved & SAVED_AVX512) == SAVED_AVX512 && (b & bit_AVX512F) && (b & bit_AVX512BW))
            known = AVX512_WIDTH;
        else if (b & bit_AVX2)
            known = AVX2_WIDTH;
        else
            known = SSE2_WIDTH;
    }
    return known;
}
#endif

// The loads the fast path is to use now.
unsigned scan_width(check_state &s)
{
    if (s.scan_width != CHECK_SCAN_AUTO)
        return s.scan_width;
#if defined(TVK_CHECK_WIDE)
    if (s.line >= ASK_FOR_WIDER_AFTER_LINES)
        return s.scan_width = machine_width();
#endif
    return SSE2_WIDTH;
}

// The fast path after a record of digits line bytes long: AVX-512 or AVX2
// loads where allowed and the records are long enough, else SSE2.
std::size_t fast_run(check_state &s, const unsigned char *in, std::size_t i, std::size_t n,
                     std::size_t line, std::size_t line_break)
{
    [[maybe_unused]] const unsigned width = scan_width(s);
#if defined(TVK_CHECK_WIDE)
    if (width >= AVX512_WIDTH && line - line_break - 1 >= AVX2_WIDTH)
        return check_run_avx512(s, in, i, n, line, line_break);
    if (width >= AVX2_WIDTH && line - line_break - 1 >= AVX2_WIDTH)
        return check_run_avx2(s, in, i, n, line, line_break);
#endif
#if defined(__SSE2__)
    if (width >= SSE2_WIDTH)
        return check_run::run_like<sse2_digits>(s, in, i, n, line, line_break);
#endif
    (void)in, (void)n, (void)line, (void)line_break;
    return i;
}

// Where a 0x1A stands in the line in[start, stop) just taken whole, the
// input ends: the line is only what came before it.
bool end_mark_cuts(check_state &s, const unsigned char *in, std::size_t start, std::size_t stop)
{
    const void *mark = std::memchr(in + start, END_MARK, stop - start);
    if (!mark)
        return false;
    std::size_t at = static_cast<std::size_t>(static_cast<const unsigned char *>(mark) - in);
    s.chars = at - start;
    // The character that stopped the digits may be the mark itself.
    if (s.record && start + 1 + s.digits == at)
        s.skip = false;
    s.ended = true;
    return true;
}

// Whole lines that begin at in[i] and end in this block; returns where the
// first other line begins, or n where the input ends in this block.
std::size_t whole_lines(check_state &s, const unsigned char *in, std::size_t i, std::size_t n)
{
    while (i < n) {
        const void *lf = std::memchr(in + i, LF, n - i);
        if (!lf)
            return i;
        std::size_t stop = static_cast<std::size_t>(static_cast<const unsigned char *>(lf) - in);
        const std::size_t start = i;
        std::size_t end = stop > i && in[stop - 1] == CR ? stop - 1 : stop;
        take_chars(s, in + i, end - i);
        // A line of hex digits holds no 0x1A; any other line may end there.
        if (s.skip && end_mark_cuts(s, in, i, stop))
            return n;
        const bool digits_only = s.record && !s.skip;
        end_line(s);
        i = stop + 1;
        if (digits_only)
            i = fast_run(s, in, i, n, i - start, i - end);
    }
    return i;
}

// The rest of a line, whatever it holds, up to and including its LF, or up
// to the block's end or a 0x1A; returns where it stopped.
std::size_t line_part(check_state &s, const unsigned char *in, std::size_t i, std::size_t n)
{
    while (i < n) {
        if (s.cr_pending) {
            s.cr_pending = false;
            if (in[i] == LF) {
                end_line(s);
                return i + 1;
            }
            take_char(s, CR); // not followed by LF: an ordinary character
        }
        std::size_t stop = i;
        while (stop < n && in[stop] != LF && in[stop] != CR && in[stop] != END_MARK)
            ++stop;
        take_chars(s, in + i, stop - i);
        if (stop == n)
            return n;
        unsigned char c = in[stop];
        if (c == END_MARK) {
            s.ended = true;
            return n;
        }
        if (c == LF) {
            end_line(s);
            return stop + 1;
        }
        s.cr_pending = true;
        i = stop + 1;
    }
    return i;
}

// Appends text at out; returns the new end.
char *put(char *out, const char *text)
{
    std::size_t n = std::strlen(text);
    std::memcpy(out, text, n);
    return out + n;
}

// A decimal number, with commas between thousands where grouped.
char *put_number(char *out, std::uint64_t value, bool grouped = false)
{
    char digits[32];
    int n = 0;
    do {
        if (grouped && n % 4 == 3)
            digits[n++] = ',';
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (n > 0)
        *out++ = digits[--n];
    return out;
}

// An address as assemblers write it: upper-case hex digits, at least four,
// then 'h'.
char *put_address(char *out, std::uint64_t value)
{
    char digits[20];
    int n = 0;
    do {
        digits[n++] = "0123456789ABCDEF"[value & 0xF];
        value >>= 4;
    } while (value > 0 || n < 4);
    while (n > 0)
        *out++ = digits[--n];
    return put(out, "h");
}

char *put_hex_byte(char *out, std::uint64_t byte)
{
    *out++ = "0123456789ABCDEF"[byte >> 4 & 0xF];
    *out++ = "0123456789ABCDEF"[byte & 0xF];
    return out;
}

// A character named by its code, never shown itself.
char *put_byte_code(char *out, std::uint64_t byte)
{
    return put_hex_byte(put(out, "0x"), byte);
}

char *put_line(char *out, const check_finding &f)
{
    return put_number(put(out, "line "), f.line);
}

// " (and K more lines)" where other lines had the same problem.
char *put_more(char *out, const check_finding &f)
{
    if (f.more == 0)
        return out;
    out = put_number(put(out, " (and "), f.more, true);
    return put(out, f.more == 1 ? " more line)" : " more lines)");
}

constexpr char DAMAGED[] = ": the file is damaged or was edited; assemble the program again.";

} // namespace

void check_start(check_state &s)
{
    s = check_state{};
    s.line = 1;
#if defined(TVK_CHECK_WIDE)
    s.scan_width = CHECK_SCAN_AUTO;
#else
    s.scan_width = widest_check_scan(); // nothing wider to ask for
#endif
}

void check_block(check_state &s, const char *block, std::size_t n)
{
    const unsigned char *in = reinterpret_cast<const unsigned char *>(block);
    std::size_t i = 0;
    s.runs_found = 0;
    while (i < n && !s.ended) {
        if (s.chars == 0 && !s.cr_pending) {
            i = whole_lines(s, in, i, n);
            if (i == n || s.ended)
                break;
        }
        i = line_part(s, in, i, n);
    }
}

void check_finish(check_state &s)
{
    if (s.cr_pending) { // the input's last character
        s.cr_pending = false;
        take_char(s, CR);
    }
    end_line(s);
    s.ended = true;
    // What is said of the program as a whole is said of its first line.
    s.line = s.has_data ? s.first_line : 1;
    if (!s.has_data) {
        note(s, CHECK_NO_DATA);
        return;
    }
    const bool header = s.first_bytes_known == 2 && s.first_bytes[0] == FILE_HEADER[0] &&
                        s.first_bytes[1] == FILE_HEADER[1];
    if (header)
        note(s, CHECK_HEADER);
    if (s.first_address != PROGRAM_ORIGIN && !(header && s.first_address == FILE_HEADER_ORIGIN))
        note(s, CHECK_ORIGIN, s.first_address);
}

unsigned widest_check_scan()
{
#if defined(TVK_CHECK_WIDE)
    return machine_width();
#elif defined(__SSE2__)
    return SSE2_WIDTH;
#else
    return 0;
#endif
}

std::size_t check_warning(const check_state &s, check_kind kind, char *text)
{
    if (kind >= CHECK_KINDS || s.found[kind].line == 0) {
        text[0] = '\0';
        return 0;
    }
    const check_finding &f = s.found[kind];
    char *out = text;
    switch (kind) {
    case CHECK_NOT_RECORD:
        out = put(put_line(out, f), " is not an Intel HEX record");
        if (f.detail[0] != NO_TYPE)
            out = put(put_hex_byte(put(out, " (its record type is "), f.detail[0]), ")");
        out = put(put_more(out, f), ": convert the .hex file your assembler wrote.");
        break;
    case CHECK_NOT_HEX:
        out = put(put_byte_code(put(put_line(out, f), " holds "), f.detail[0]),
                  ", which is not a hex digit");
        out = put(put_more(out, f), DAMAGED);
        break;
    case CHECK_BYTE_COUNT:
        out = put(put_line(out, f), ": the byte count does not match the record's length");
        out = put(put_more(out, f), DAMAGED);
        break;
    case CHECK_CHECKSUM:
        out = put(put_more(put(put_line(out, f), ": wrong checksum"), f),
                  ": the file is damaged or was edited, and its listing could crash the "
                  "calculator; assemble the program again.");
        break;
    case CHECK_ORDER:
        out = put(put_line(out, f), ": the record starts at ");
        out = put(put_address(out, f.detail[0]), ", but the one before it ended at ");
        out = put_more(put_address(out, f.detail[1]), f);
        out = put(out, ": the listing follows the file's order, not the addresses; sort the "
                       "records and fill the gaps first (srec_cat ... -fill 0x00 -over ...).");
        break;
    case CHECK_ORIGIN:
        out = put(put_line(out, f), ": the program starts at ");
        out = put(put_address(out, f.detail[0]), ", not at ");
        out = put(put_address(out, PROGRAM_ORIGIN),
                  ", where the calculator runs it: assemble it with org ");
        out = put(put_address(out, PROGRAM_ORIGIN), ".");
        break;
    case CHECK_HEADER:
        out = put(put_line(out, f), ": the program starts with BB6Dh, the header of a program "
                                    "sent as a file; typed in, the AsmPrgm line takes its place: "
                                    "assemble it at ");
        out = put(put_address(out, PROGRAM_ORIGIN), " without those two bytes.");
        break;
    case CHECK_SIZE:
        out = put(put_number(put(out, "the program is "), s.bytes, true), " bytes, more than the ");
        out = put(put_number(out, MAX_PROGRAM_BYTES, true), " a TI-83 Plus can run (");
        out = put(put_address(out, PROGRAM_ORIGIN), " to ");
        out = put(put_address(out, PROGRAM_END - 1), "); ");
        out = put(put_line(out, f), " passes the limit: make it smaller.");
        break;
    case CHECK_NO_DATA:
        out = put(out, "the file holds no data records, so the listing is empty: convert the .hex "
                       "file your assembler wrote.");
        break;
    case CHECK_KINDS:
        break;
    }
    *out = '\0';
    return static_cast<std::size_t>(out - text);
}
