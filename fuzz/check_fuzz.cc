// libFuzzer target: the block-fed program check, on each of its scan paths,
// against a plain model that reads the input line by line, over any bytes cut
// into blocks of any sizes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "tvk_hex.h"

namespace {

// NO_TYPE is 0x100, which no byte can equal, so a detail of NO_TYPE cannot be mistaken for a
// record type byte read from the line.
constexpr std::uint64_t NO_TYPE = 0x100; // the detail of a line without ':'

// The model keeps the same fields as check_state that the findings depend on; read_line fills them
// one line at a time, and reference_check adds the whole-program findings at the end.
struct model {
    check_finding found[CHECK_KINDS] = {};
    std::uint64_t line = 0;
    std::uint64_t base = 0, next = 0, first_address = 0, first_line = 0, bytes = 0;
    // This holds at most two entries in all, the program's first two data bytes across records.
    // Each entry is -1 where that byte's two digits were not both read, so the header test cannot
    // match it.
    std::vector<int> first_bytes; // -1: not known
    bool has_data = false;

    void note(check_kind kind, std::uint64_t a = 0, std::uint64_t b = 0)
    {
        check_finding &f = found[kind];
        if (f.line != 0) {
            ++f.more;
            return;
        }
        f = {line, 0, {a, b}};
    }
};

int digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// A data record whose header is digits: held bytes of data follow it, of
// which the first two are known where they are digits.
void data_record(model &m, std::uint64_t held, std::uint64_t address, const std::vector<int> &data)
{
    // A record with no data bytes, such as one of 10 digits, neither sets the first address nor
    // moves next.
    if (held == 0)
        return;
    address += m.base;
    if (!m.has_data) {
        m.has_data = true;
        m.first_address = address;
        m.first_line = m.line;
    } else if (address != m.next) {
        m.note(CHECK_ORDER, address, m.next);
    }
    // next is where the following data record must start. For example, address 0x9D95 holding 16
    // bytes gives 0x9DA5.
    m.next = address + held;
    for (std::uint64_t k = 0; k < held && k < 2 && m.first_bytes.size() < 2; ++k)
        m.first_bytes.push_back(k < data.size() ? data[k] : -1);
    // Because the size is only noted when the total crosses the limit, it is noted once: the
    // record that passes the limit is counted and later records are not.
    bool was_within = m.bytes <= MAX_PROGRAM_BYTES;
    m.bytes += held;
    if (was_within && m.bytes > MAX_PROGRAM_BYTES)
        m.note(CHECK_SIZE);
}

void read_line(model &m, const std::string &line)
{
    if (line.empty())
        return;
    if (line[0] != ':') {
        m.note(CHECK_NOT_RECORD, NO_TYPE);
        return;
    }
    const std::string digits = line.substr(1);
    // good counts the leading hex digits; a lone last digit of an odd count adds no byte.
    std::size_t good = 0;
    while (good < digits.size() && digit_value(digits[good]) >= 0)
        ++good;
    std::vector<int> bytes; // the whole bytes among the leading digits
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < good; i += 2) {
        bytes.push_back(digit_value(digits[i]) * 16 + digit_value(digits[i + 1]));
        sum += static_cast<unsigned>(bytes.back());
    }
    // held comes from the length of the whole line, not only its valid digits, as in the check.
    // For example, 20 characters after ':' give 5 bytes.
    const std::uint64_t held = digits.size() > 10 ? (digits.size() - 10) / 2 : 0;
    auto data = [&] {
        std::vector<int> after_header;
        for (std::size_t i = 4; i < bytes.size(); ++i)
            after_header.push_back(bytes[i]);
        return after_header;
    };
    // The address needs bytes 1 and 2; without them it is 0.
    const std::uint64_t address = bytes.size() >= 3 ? std::uint64_t(bytes[1] << 8 | bytes[2]) : 0;
    if (good < digits.size()) {
        m.note(CHECK_NOT_HEX, static_cast<unsigned char>(digits[good]));
        // good of at least 8 guarantees that bytes holds four entries, so bytes[3] is readable
        // here.
        if (good >= 8 && bytes[3] == 0)
            data_record(m, held, address, data());
        return;
    }
    // With every digit valid, fewer than 8 means the header is incomplete. This return keeps the
    // bytes[3] read below in range.
    if (digits.size() < 8) {
        m.note(CHECK_BYTE_COUNT);
        return;
    }
    if (bytes[3] > 5) {
        m.note(CHECK_NOT_RECORD, static_cast<std::uint64_t>(bytes[3]));
        return;
    }
    // The byte count rule is 10 frame digits plus two per data byte: a count of 0x10 needs 42
    // digits.
    if (digits.size() != 10 + 2 * static_cast<std::size_t>(bytes[0]))
        m.note(CHECK_BYTE_COUNT);
    // The sum includes the checksum byte, so a valid record sums to 0 mod 256. Odd or shorter
    // lengths are not judged.
    if (digits.size() % 2 == 0 && digits.size() >= 10 && sum % 256 != 0)
        m.note(CHECK_CHECKSUM);
    // Address records only take effect at exactly 14 digits, that is, two data bytes. For example,
    // a segment value of 0x1000 gives a base of 0x10000.
    if (bytes[3] == 0)
        data_record(m, held, address, data());
    else if (bytes[3] == 2 && digits.size() == 14)
        m.base = std::uint64_t(bytes[4] << 8 | bytes[5]) << 4;
    else if (bytes[3] == 4 && digits.size() == 14)
        m.base = std::uint64_t(bytes[4] << 8 | bytes[5]) << 16;
}

// The findings as the check's rules read: the input ends at 0x1A; lines end
// at LF, a CR right before the LF belongs to the line break.
model reference_check(const std::string &file)
{
    model m;
    // Where there is no 0x1A, find gives npos and substr keeps the whole input.
    std::string input = file.substr(0, file.find('\x1a'));
    std::size_t start = 0;
    // Using <= also takes the piece after the last LF, which may be empty; an empty line is
    // counted but notes nothing.
    while (start <= input.size()) {
        std::size_t lf = input.find('\n', start);
        std::size_t end = lf == std::string::npos ? input.size() : lf;
        std::string line = input.substr(start, end - start);
        // A CR is dropped only right before an LF; a CR at the very end stays in the line, as
        // check_finish does.
        if (lf != std::string::npos && !line.empty() && line.back() == '\r')
            line.pop_back();
        ++m.line;
        read_line(m, line);
        if (lf == std::string::npos)
            break;
        start = end + 1;
    }
    m.line = m.has_data ? m.first_line : 1;
    if (!m.has_data) {
        m.note(CHECK_NO_DATA);
        return m;
    }
    const bool header = m.first_bytes.size() == 2 && m.first_bytes[0] == FILE_HEADER[0] &&
                        m.first_bytes[1] == FILE_HEADER[1];
    if (header)
        m.note(CHECK_HEADER);
    if (m.first_address != PROGRAM_ORIGIN && !(header && m.first_address == FILE_HEADER_ORIGIN))
        m.note(CHECK_ORIGIN, m.first_address);
    return m;
}

// Feeds the input in blocks through heap buffers of exactly the block's
// size, so that reading past one is a sanitizer report.
check_state check(const std::string &input, const std::size_t block_sizes[2], unsigned scan_width)
{
    check_state state;
    check_start(state);
    state.scan_width = scan_width;
    for (std::size_t at = 0, k = 0; at < input.size(); ++k) {
        // Block sizes alternate; for example, sizes 3 and 5 over 10 bytes give blocks of 3, 5 and
        // 2.
        std::size_t n = std::min(block_sizes[k % 2], input.size() - at);
        std::vector<char> block(input.begin() + static_cast<std::ptrdiff_t>(at),
                                input.begin() + static_cast<std::ptrdiff_t>(at + n));
        check_block(state, block.data(), n);
        at += n;
    }
    check_finish(state);
    return state;
}

bool same(const check_finding &a, const check_finding &b)
{
    return a.line == b.line && a.more == b.more && a.detail[0] == b.detail[0] &&
           a.detail[1] == b.detail[1];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz_input input;
    if (!read_fuzz_input(data, size, input))
        return 0;
    model expected = reference_check(input.file);
    for (unsigned width : {0u, 16u, 32u, 64u}) {
        // Widths beyond what widest_check_scan reports are skipped.
        if (width > widest_check_scan())
            continue;
        check_state state = check(input.file, input.block_sizes, width);
        for (unsigned k = 0; k < CHECK_KINDS; ++k) {
            if (!same(state.found[k], expected.found[k])) {
                std::fprintf(stderr,
                             "kind %u differs from the model (loads of %u): line %llu more %llu, "
                             "model line %llu more %llu\n",
                             k, width, static_cast<unsigned long long>(state.found[k].line),
                             static_cast<unsigned long long>(state.found[k].more),
                             static_cast<unsigned long long>(expected.found[k].line),
                             static_cast<unsigned long long>(expected.found[k].more));
                std::abort();
            }
            char text[WARNING_CAPACITY];
            std::size_t n = check_warning(state, static_cast<check_kind>(k), text);
            // The warning must leave room for its NUL and must be non-empty exactly when the
            // finding exists.
            if (n >= WARNING_CAPACITY || (n > 0) != (state.found[k].line != 0))
                std::abort();
        }
        // The byte total is compared as well, since the size warning prints it.
        if (state.bytes != expected.bytes)
            std::abort();
    }
    return 0;
}
