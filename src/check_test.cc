/*
 * Tests of the format checker. Helpers build Intel HEX text: records with a computed byte count
 * and checksum, and programs cut into 16-byte records. The text goes through check_start,
 * check_block and check_finish, and the findings are compared as strings. expect_findings runs
 * each case with every load width the machine offers and with many block sizes, so a finding must
 * not depend on where a block edge falls or on whether the fast path ran. Other tests look at
 * runs_found, scan_width, bytes and the text check_warning writes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "test_records.h"
#include "tvk_hex.h"

namespace {

// Block sizes that put every kind of byte at a block edge somewhere, and the
// whole input in one block (0).
const std::size_t BLOCK_SIZES[] = {1, 2, 3, 5, 7, 11, 16, 17, 64, 4099, 0};

std::string hex(unsigned value, int digits)
{
    // Sixteen characters hold any width the tests ask for, at most 8 digits of an unsigned, plus
    // the terminator.
    char text[16];
    // Upper case and zero-padded to the given width, as records are written: hex(0x9D95, 4) is
    // "9D95" and hex(7, 2) is "07".
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// A record with a right byte count and checksum.
std::string record(unsigned address, unsigned type, const std::string &data)
{
    return hex_record(address, type, data);
}

std::string data_record(unsigned address, const std::string &data)
{
    // Type 0 makes a data record, the only kind that adds bytes to the program.
    return record(address, 0, data);
}

// Byte count 00, address 0000, type 01, checksum FF: 01 + FF is 100h, so the bytes add up to 0 mod
// 256 as every record's must.
const std::string END = ":00000001FF";

// Lines joined with a line break.
std::string lines(const std::vector<std::string> &text, const std::string &eol = "\r\n")
{
    // Every line gets the break, the last one too, so the text ends with one. A test that wants no
    // final break cuts the last two characters of the CR LF form.
    std::string joined;
    for (const std::string &line : text)
        joined += line + eol;
    // An empty vector gives an empty string, which is how the empty-file case is made.
    return joined;
}

// n bytes of data, as records of 16 from the origin on.
std::vector<std::string> program(std::size_t n, unsigned origin = PROGRAM_ORIGIN)
{
    // Byte i of the data is i * 7 mod 256. For example, byte 37 is 259 & 0xFF = 3 and is written
    // "03", so neighbouring records never hold the same digits. n = 57 gives records of 16, 16, 16
    // and 9 bytes, then END. n = 0 gives END alone.
    std::vector<std::string> records;
    for (std::size_t at = 0; at < n; at += 16) {
        std::string data;
        for (std::size_t i = at; i < n && i < at + 16; ++i)
            data += hex(static_cast<unsigned>(i * 7 & 0xFF), 2);
        // Each record's address is the origin plus its first byte's index, so the records follow
        // one another with no gap.
        records.push_back(data_record(origin + static_cast<unsigned>(at), data));
    }
    records.push_back(END);
    return records;
}

// A finding as the tests write it: kind, line, more lines, details.
struct finding {
    check_kind kind;
    std::uint64_t line;
    std::uint64_t more;
    std::uint64_t detail0;
    std::uint64_t detail1;
};

std::string describe(const std::vector<finding> &found)
{
    // All findings go into one string, so a failed EXPECT_EQ prints every finding on both sides at
    // once. The order is the vector's order.
    std::string text;
    for (const finding &f : found)
        text += "{kind " + std::to_string(f.kind) + ", line " + std::to_string(f.line) + ", more " +
                std::to_string(f.more) + ", " + std::to_string(f.detail0) + ", " +
                std::to_string(f.detail1) + "} ";
    return text;
}

// Every width of loads this machine's build can check with: none, then the
// wider ones it has (SSE2, AVX2 and AVX-512 on x86-64).
std::vector<unsigned> scan_widths()
{
    // Width 0 comes first: it checks with no wide loads at all, and its result is the one the
    // others must match. A width is added only up to widest_check_scan(), so a machine with AVX2
    // but no AVX-512 gives {0, 16, 32}.
    std::vector<unsigned> widths = {0};
    for (unsigned width : {16u, 32u, 64u})
        if (width <= widest_check_scan())
            widths.push_back(width);
    return widths;
}

check_state check(const std::string &input, std::size_t block_size, unsigned scan_width)
{
    // check_start must come first. The width is set after it so that it replaces whatever
    // check_start chose.
    check_state state;
    check_start(state);
    state.scan_width = scan_width;
    // Block size 0 stands for the whole input as one block. An empty input then gives no block at
    // all, and only check_finish runs.
    if (block_size == 0)
        block_size = input.size();
    // The last block is shorter when the size does not divide the input: for 10 bytes in blocks of
    // 7, the blocks hold 7 and 3 bytes.
    for (std::size_t at = 0; at < input.size(); at += block_size) {
        std::size_t n = std::min(block_size, input.size() - at);
        // A block of its own, so that reading past it shows under ASan.
        std::vector<char> block(input.begin() + static_cast<std::ptrdiff_t>(at),
                                input.begin() + static_cast<std::ptrdiff_t>(at + n));
        // The state carries a line that is cut across blocks, which is why block sizes 1 to 4099
        // must all give the same findings.
        check_block(state, block.data(), n);
    }
    check_finish(state);
    return state;
}

std::vector<finding> findings(const check_state &state)
{
    std::vector<finding> found;
    for (unsigned k = 0; k < CHECK_KINDS; ++k) {
        const check_finding &f = state.found[k];
        if (f.line != 0)
            found.push_back({static_cast<check_kind>(k), f.line, f.more, f.detail[0], f.detail[1]});
    }
    return found;
}

struct check_case {
    const char *what;
    std::string input;
    std::vector<finding> expected;
};

void expect_findings(const std::vector<check_case> &cases)
{
    // Each case runs with every width and every block size, and the failure message names which
    // combination went wrong.
    for (const check_case &c : cases)
        for (unsigned width : scan_widths())
            for (std::size_t block_size : BLOCK_SIZES)
                EXPECT_EQ(describe(findings(check(c.input, block_size, width))),
                          describe(c.expected))
                    << c.what << ", block size " << block_size << ", loads of " << width;
}

// 0x100 lies past every byte value, so it can never be a record type that was read.
constexpr std::uint64_t NO_TYPE = 0x100; // a line that does not start with ':'

TEST(Check, AWellFormedProgramGivesNoWarning)
{
    // 57 bytes end in a short record of 9, so records of two lengths are tested.
    const std::vector<std::string> prog = program(57);
    std::vector<std::string> with_addresses = {record(0, 4, "0000")};
    // An extended linear address record (type 04) goes first, and a start address record (type 05)
    // is inserted just before END. Neither adds data or moves the program.
    with_addresses.insert(with_addresses.end(), prog.begin(), prog.end());
    with_addresses.insert(with_addresses.end() - 1, record(0, 5, "00009D95"));
    // In the short-records case, the long line is 1 + 10 + 52 + 2 = 65 bytes and the three short
    // ones are 21 + 23 + 21 = 65. A run laid out like the long line would therefore end exactly on
    // a line boundary.
    expect_findings({
        {"CR LF", lines(prog), {}},
        {"LF", lines(prog, "\n"), {}},
        {"no line break after the last line", lines(prog).substr(0, lines(prog).size() - 2), {}},
        {"lower-case digits", lines({":039D9500ef40cdcf", END}), {}},
        {"extended linear and start address records", lines(with_addresses), {}},
        {"empty lines between",
         lines({"", prog[0], "", "", prog[1], prog[2], prog[3], END, ""}),
         {}},
        {"checksums of exactly 00 and FF", lines({":019D9500CD00", ":019D9600CDFF", END}), {}},
        {"the longest program that runs", lines(program(MAX_PROGRAM_BYTES)), {}},
        // Three short lines as long as the one before them together.
        {"short records after a long one",
         lines({data_record(PROGRAM_ORIGIN, std::string(52, 'C')),
                data_record(PROGRAM_ORIGIN + 26, "01020304"),
                data_record(PROGRAM_ORIGIN + 30, "0102030405"),
                data_record(PROGRAM_ORIGIN + 35, "01020304"), END}),
         {}},
        {"nothing read after 0x1A", lines(prog) + "\x1a" + "junk\r\n:FF\r\n", {}},
    });
}

TEST(Check, ReportsLinesThatAreNoRecords)
{
    const std::vector<std::string> prog = program(32);
    expect_findings({
        {"text",
         lines({prog[0], "hello", prog[1], "world", END}),
         {{CHECK_NOT_RECORD, 2, 1, NO_TYPE, 0}}},
        {"spaces only",
         lines({prog[0], prog[1], "   ", END}),
         {{CHECK_NOT_RECORD, 3, 0, NO_TYPE, 0}}},
        {"record type 06",
         lines({prog[0], prog[1], record(0, 6, "00"), END}),
         {{CHECK_NOT_RECORD, 3, 0, 6, 0}}},
        {"record type FF",
         lines({prog[0], prog[1], record(0, 0xFF, ""), END}),
         {{CHECK_NOT_RECORD, 3, 0, 0xFF, 0}}},
        {"a record after 0x1A is no line", lines({prog[0], prog[1]}) + "\x1a" + "text", {}},
        {"a lone CR is a character of the line",
         lines({prog[0], prog[1], "\r" + END}),
         {{CHECK_NOT_RECORD, 3, 0, NO_TYPE, 0}}},
    });
}

TEST(Check, ReportsCharactersThatAreNoHexDigits)
{
    const std::vector<std::string> prog = program(32);
    std::string letter_g = prog[1];
    // Index 20 falls among the data digits, after the colon, the 8 header digits and 11 data
    // digits.
    letter_g[20] = 'G';
    std::string cut_by_nul = prog[1];
    // A NUL inside the line is reported as the character 0, not taken as the end of the line.
    cut_by_nul[12] = '\0';
    expect_findings({
        {"a G", lines({prog[0], letter_g, END}), {{CHECK_NOT_HEX, 2, 0, 'G', 0}}},
        {"a record cut by a NUL", lines({prog[0], cut_by_nul, END}), {{CHECK_NOT_HEX, 2, 0, 0, 0}}},
        {"a space at the end",
         lines({prog[0], prog[1] + " ", END}),
         {{CHECK_NOT_HEX, 2, 0, ' ', 0}}},
        {"a byte above 0x7F",
         lines({prog[0], prog[1].substr(0, 30) + "\xe9" + prog[1].substr(31), END}),
         {{CHECK_NOT_HEX, 2, 0, 0xE9, 0}}},
        {"a CR before the last byte of the file",
         lines({prog[0], prog[1]}) + END + "\r",
         {{CHECK_NOT_HEX, 3, 0, '\r', 0}}},
        {"in every record",
         lines({prog[0].substr(0, 10) + "x" + prog[0].substr(11),
                prog[1].substr(0, 10) + "y" + prog[1].substr(11), END}),
         {{CHECK_NOT_HEX, 1, 1, 'x', 0}}},
    });
}

TEST(Check, ReportsByteCountsThatAreNotTheLength)
{
    const std::vector<std::string> prog = program(32);
    // The last data byte's two digits, just before the checksum, are dropped. The count then says
    // one byte too many, and the checksum no longer matches.
    std::string short_by_one =
        prog[1].substr(0, prog[1].size() - 4) + prog[1].substr(prog[1].size() - 2);
    expect_findings({
        // The checksum no longer adds up either: both are said.
        {"a byte missing",
         lines({prog[0], short_by_one, END}),
         {{CHECK_BYTE_COUNT, 2, 0, 0, 0}, {CHECK_CHECKSUM, 2, 0, 0, 0}}},
        {"a digit missing",
         lines({prog[0], prog[1].substr(0, 20) + prog[1].substr(21), END}),
         {{CHECK_BYTE_COUNT, 2, 0, 0, 0}}},
        {"a colon alone", lines({prog[0], prog[1], ":", END}), {{CHECK_BYTE_COUNT, 3, 0, 0, 0}}},
        {"no checksum", lines({prog[0], prog[1], ":00000001"}), {{CHECK_BYTE_COUNT, 3, 0, 0, 0}}},
        {"count says one byte more",
         lines({prog[0], ":11" + prog[1].substr(3, prog[1].size() - 5) + "FE", END}),
         {{CHECK_BYTE_COUNT, 2, 0, 0, 0}, {CHECK_CHECKSUM, 2, 0, 0, 0}}},
        {"a line cut by 0x1A",
         lines({prog[0]}) + prog[1].substr(0, 26) + "\x1a" + "rest",
         {{CHECK_BYTE_COUNT, 2, 0, 0, 0}}},
    });
}

TEST(Check, ReportsWrongChecksums)
{
    const std::vector<std::string> prog = program(64);
    auto bad_checksum = [](std::string r) {
        // Only the last digit changes, between '0' and '1', so the checksum byte is always one off
        // and always wrong.
        r.back() = r.back() == '0' ? '1' : '0';
        return r;
    };
    expect_findings({
        {"one",
         lines({prog[0], bad_checksum(prog[1]), prog[2], prog[3], END}),
         {{CHECK_CHECKSUM, 2, 0, 0, 0}}},
        {"three",
         lines({bad_checksum(prog[0]), prog[1], bad_checksum(prog[2]), bad_checksum(prog[3]), END}),
         {{CHECK_CHECKSUM, 1, 2, 0, 0}}},
        {"the end-of-file record's",
         lines({prog[0], prog[1], prog[2], prog[3], ":00000001FE"}),
         {{CHECK_CHECKSUM, 5, 0, 0, 0}}},
        {"LF only",
         lines({prog[0], bad_checksum(prog[1]), prog[2], prog[3], END}, "\n"),
         {{CHECK_CHECKSUM, 2, 0, 0, 0}}},
    });
}

TEST(Check, ReportsRecordsOutOfAddressOrder)
{
    const std::vector<std::string> prog = program(64);
    // For order faults, detail0 is where the record starts and detail1 is where the data before it
    // ended. In the gap case, prog[3] starts at origin + 48 after data that ended at origin + 32.
    expect_findings({
        {"a gap",
         lines({prog[0], prog[1], prog[3], END}),
         {{CHECK_ORDER, 3, 0, PROGRAM_ORIGIN + 48, PROGRAM_ORIGIN + 32}}},
        {"back",
         lines({prog[0], prog[2], prog[1], prog[3], END}),
         {{CHECK_ORDER, 2, 2, PROGRAM_ORIGIN + 32, PROGRAM_ORIGIN + 16}}},
        {"an overlap",
         lines({prog[0], data_record(PROGRAM_ORIGIN + 8, "0102"), END}),
         {{CHECK_ORDER, 2, 0, PROGRAM_ORIGIN + 8, PROGRAM_ORIGIN + 16}}},
        // A linker placing a second area high up, with an extended address.
        {"an area above 64K",
         lines({prog[0], record(0, 4, "0001"), data_record(0x2000, "AABB"), END}),
         {{CHECK_ORDER, 3, 0, 0x12000, PROGRAM_ORIGIN + 16}}},
        {"across 64K with an extended linear address",
         lines({record(0, 4, "0000"), data_record(0xFFF0, "00112233445566778899AABBCCDDEEFF"),
                record(0, 4, "0001"), data_record(0x0000, "0102"), END}),
         {{CHECK_ORIGIN, 2, 0, 0xFFF0, 0}}},
        {"across 64K with an extended segment address",
         lines({data_record(0xFFF0, "00112233445566778899AABBCCDDEEFF"), record(0, 2, "1000"),
                data_record(0x0000, "0102"), END}),
         {{CHECK_ORIGIN, 1, 0, 0xFFF0, 0}}},
        // A run of records whose addresses wrap past FFFFh with no extended
        // address record: the listing goes on, the memory image does not.
        {"a long run past FFFFh",
         lines(program(16 * 300, 0xF000)),
         {{CHECK_ORDER, 257, 0, 0, 0x10000}, {CHECK_ORIGIN, 1, 0, 0xF000, 0}}},
        {"empty data records do not count",
         lines({prog[0], data_record(0x1234, ""), prog[1], END}),
         {}},
    });
}

TEST(Check, ReportsWhereTheProgramStarts)
{
    const std::string rest = data_record(PROGRAM_ORIGIN, "EF4045");
    expect_findings({
        {"origin 0000h", lines(program(20, 0)), {{CHECK_ORIGIN, 1, 0, 0, 0}}},
        {"origin 9D96h",
         lines(program(20, PROGRAM_ORIGIN + 1)),
         {{CHECK_ORIGIN, 1, 0, PROGRAM_ORIGIN + 1, 0}}},
        {"origin after lines of no data",
         lines({record(0, 4, "0000"), data_record(0x4000, "00"), END}),
         {{CHECK_ORIGIN, 2, 0, 0x4000, 0}}},
        // Assembled to be sent as a file: the header, at 9D93h.
        {"the header at 9D93h",
         lines({data_record(FILE_HEADER_ORIGIN, "BB6DEF4045"), END}),
         {{CHECK_HEADER, 1, 0, 0, 0}}},
        {"the header at 9D95h",
         lines({data_record(PROGRAM_ORIGIN, "BB6DEF4045"), END}),
         {{CHECK_HEADER, 1, 0, 0, 0}}},
        {"the header in two records",
         lines({data_record(FILE_HEADER_ORIGIN, "BB"), data_record(FILE_HEADER_ORIGIN + 1, "6D"),
                rest, END}),
         {{CHECK_HEADER, 1, 0, 0, 0}}},
        {"the header elsewhere",
         lines({data_record(0, "BB6DEF4045"), END}),
         {{CHECK_ORIGIN, 1, 0, 0, 0}, {CHECK_HEADER, 1, 0, 0, 0}}},
        {"only half a header",
         lines({data_record(FILE_HEADER_ORIGIN, "BB6E"), END}),
         {{CHECK_ORIGIN, 1, 0, FILE_HEADER_ORIGIN, 0}}},
    });
}

TEST(Check, ReportsProgramsTooLargeToRun)
{
    // 8,811 bytes in records of 16: the last record is line 551.
    expect_findings({
        {"8,811 bytes", lines(program(MAX_PROGRAM_BYTES)), {}},
        {"8,812 bytes", lines(program(MAX_PROGRAM_BYTES + 1)), {{CHECK_SIZE, 551, 0, 0, 0}}},
        {"9 KB", lines(program(9 * 1024)), {{CHECK_SIZE, 551, 0, 0, 0}}},
    });
    // The byte count keeps going past the limit: all 9,216 bytes are counted, not just the 8,811
    // that fit.
    EXPECT_EQ(check(lines(program(9 * 1024)), 0, scan_widths().back()).bytes, 9u * 1024);
}

TEST(Check, ReportsAFileWithoutData)
{
    expect_findings({
        {"an empty file", "", {{CHECK_NO_DATA, 1, 0, 0, 0}}},
        {"only the end", lines({END}), {{CHECK_NO_DATA, 1, 0, 0, 0}}},
        {"only empty data records",
         lines({data_record(PROGRAM_ORIGIN, ""), END}),
         {{CHECK_NO_DATA, 1, 0, 0, 0}}},
        {"assembler source",
         "\torg 9D95h\n\tret\n",
         {{CHECK_NOT_RECORD, 1, 1, NO_TYPE, 0}, {CHECK_NO_DATA, 1, 0, 0, 0}}},
        {"a file cut by 0x1A at once", "\x1a" + lines(program(16)), {{CHECK_NO_DATA, 1, 0, 0, 0}}},
    });
}

// Thousands of records of one layout, as assemblers write them, with one
// fault at a time far from the start: the faults are found there, however
// the blocks fall, on the fast path and off it.
TEST(Check, FindsFaultsInLongRunsOfRecords)
{
    std::vector<std::string> base = program(MAX_PROGRAM_BYTES - 11);
    const std::size_t at = 300; // line 301
    auto with = [&](const std::string &replacement) {
        std::vector<std::string> changed = base;
        changed[at] = replacement;
        return lines(changed);
    };
    const std::string &r = base[at];
    // This is the address that record 300 already has, so a replacement at it breaks only what the
    // case means to break.
    const unsigned address = PROGRAM_ORIGIN + 16 * static_cast<unsigned>(at);
    // The digits are chosen so that the positions the cases replace hold an A or a 9.
    const std::string looks_alike = data_record(address, "A123456789ABCDEF0129456789ABCD99");
    auto replaced = [](std::string text, std::size_t i, char c) {
        // The check makes sure each replacement lands on a digit it could be mistaken for. Index 9
        // is the first data digit, after the colon and 8 header digits.
        EXPECT_TRUE(text[i] == 'A' || text[i] == '9') << text << " at " << i;
        text[i] = c;
        return text;
    };
    expect_findings({
        {"clean", lines(base), {}},
        {"a checksum",
         with(r.substr(0, r.size() - 1) + (r.back() == '0' ? "1" : "0")),
         {{CHECK_CHECKSUM, at + 1, 0, 0, 0}}},
        {"a digit",
         with(r.substr(0, 20) + "Z" + r.substr(21)),
         {{CHECK_NOT_HEX, at + 1, 0, 'Z', 0}}},
        {"a colon",
         with(r.substr(0, 20) + ":" + r.substr(21)),
         {{CHECK_NOT_HEX, at + 1, 0, ':', 0}}},
        {"a letter just past F",
         with(r.substr(0, 20) + "g" + r.substr(21)),
         {{CHECK_NOT_HEX, at + 1, 0, 'g', 0}}},
        // Characters that a careless decoding reads as the digit they replace
        // (':' as A, '`' and '@' as 9): only the check of each digit finds them.
        {"a colon for an A",
         with(replaced(looks_alike, 9, ':')),
         {{CHECK_NOT_HEX, at + 1, 0, ':', 0}}},
        {"a backquote for a 9 near the end",
         with(replaced(looks_alike, 39, '`')),
         {{CHECK_NOT_HEX, at + 1, 0, '`', 0}}},
        {"an at sign for a 9 in the middle",
         with(replaced(looks_alike, 28, '@')),
         {{CHECK_NOT_HEX, at + 1, 0, '@', 0}}},
        {"an address",
         with(data_record(address + 1, r.substr(9, 32))),
         {{CHECK_ORDER, at + 1, 1, address + 1, address}}},
        {"a type",
         with(record(address, 3, r.substr(9, 32))),
         {{CHECK_ORDER, at + 2, 0, address + 16, address}}},
        {"lower-case digits", with(data_record(address, "abcdef0123456789abcdef0123456789")), {}},
    });
}

// As check_start sets it, the check starts with SSE2 loads and takes the
// widest the machine has once the input is large: the same findings.
// Every width of loads takes runs of records whole, for each length of
// record: one whose fast path never ran would find the same, only slower.
TEST(Check, TakesRunsOfRecordsWithEveryWidth)
{
    // Records of 4, 16, 32 and 56 bytes have 18, 42, 74 and 122 digits, all within the 128 digits
    // the fast path takes.
    for (unsigned bytes : {4u, 16u, 32u, 56u}) {
        std::vector<std::string> records;
        // Records are added up to 8,000 bytes of data, 2,000 records of 4 bytes for the shortest.
        for (unsigned at = 0; at + bytes <= 8000; at += bytes)
            records.push_back(data_record(PROGRAM_ORIGIN + at, std::string(2 * bytes, 'C')));
        const std::string input = lines(records);
        for (unsigned width : scan_widths()) {
            // Width 0 has no fast path, so it would record no runs.
            if (width == 0)
                continue;
            check_state state = check(input, 0, width);
            std::size_t taken = 0;
            for (std::size_t r = 0; r < state.runs_found; ++r)
                taken += state.runs[r].end - state.runs[r].begin;
            // Runs must cover more than nine tenths of the input's bytes, each run counted from
            // its begin to its end.
            EXPECT_GT(taken, input.size() * 9 / 10) << bytes << " bytes, loads of " << width;
            EXPECT_EQ(findings(state).size(), 0u) << bytes << " bytes, loads of " << width;
        }
    }
}

TEST(Check, WidensItsLoadsOnLargeInputs)
{
    std::vector<std::string> records = program(16 * 20000);
    std::string &r = records[18000];
    r.back() = r.back() == '0' ? '1' : '0';
    const std::string input = lines(records);
    // The finding from plain checking, width 0, is the one every other way of checking must give.
    const std::string expected = describe(findings(check(input, 0, 0)));
    EXPECT_NE(expected.find("line 18001"), std::string::npos) << expected;
    for (std::size_t block_size : {std::size_t{4099}, std::size_t{0}}) {
        check_state state;
        check_start(state);
        // check_start either leaves the width to be chosen automatically or has already taken the
        // widest.
        EXPECT_TRUE(state.scan_width == CHECK_SCAN_AUTO || state.scan_width == widest_check_scan());
        std::size_t size = block_size ? block_size : input.size();
        // The blocks here point straight into the input instead of being copied, as check does.
        for (std::size_t at = 0; at < input.size(); at += size)
            check_block(state, input.data() + at, std::min(size, input.size() - at));
        check_finish(state);
        EXPECT_EQ(describe(findings(state)), expected) << block_size;
        // Once the input is large, the widest width the machine has is in use.
        EXPECT_EQ(state.scan_width, widest_check_scan()) << block_size;
    }
}

TEST(Check, WarningsSayWhatAndWhere)
{
    struct text_case {
        const char *what;
        std::string input;
        check_kind kind;
        std::string text;
    };
    const std::vector<std::string> prog = program(32);
    std::string bad = prog[1];
    bad[12] = 'G';
    const text_case cases[] = {
        {"not a record", lines({"hello", prog[0], "x", "y", prog[1], END}), CHECK_NOT_RECORD,
         "line 1 is not an Intel HEX record (and 2 more lines): convert the .hex file your "
         "assembler wrote."},
        {"a record type", lines({prog[0], prog[1], record(0, 7, ""), END}), CHECK_NOT_RECORD,
         "line 3 is not an Intel HEX record (its record type is 07): convert the .hex file your "
         "assembler wrote."},
        {"not hex", lines({prog[0], bad, END}), CHECK_NOT_HEX,
         "line 2 holds 0x47, which is not a hex digit: the file is damaged or was edited; "
         "assemble the program again."},
        {"byte count", lines({prog[0], prog[1].substr(1), ":0", ":1", END}), CHECK_BYTE_COUNT,
         "line 3: the byte count does not match the record's length (and 1 more line): the file "
         "is damaged or was edited; assemble the program again."},
        {"checksum", lines({prog[0], ":00000001FE"}), CHECK_CHECKSUM,
         "line 2: wrong checksum: the file is damaged or was edited, and its listing could crash "
         "the calculator; assemble the program again."},
        {"order", lines({prog[1], prog[0], END}), CHECK_ORDER,
         "line 2: the record starts at 9D95h, but the one before it ended at 9DB5h: the listing "
         "follows the file's order, not the addresses; sort the records and fill the gaps first "
         "(srec_cat ... -fill 0x00 -over ...)."},
        {"origin", lines(program(10, 0)), CHECK_ORIGIN,
         "line 1: the program starts at 0000h, not at 9D95h, where the calculator runs it: "
         "assemble it with org 9D95h."},
        {"header", lines({data_record(FILE_HEADER_ORIGIN, "BB6DC9"), END}), CHECK_HEADER,
         "line 1: the program starts with BB6Dh, the header of a program sent as a file; typed "
         "in, the AsmPrgm line takes its place: assemble it at 9D95h without those two bytes."},
        {"size", lines(program(9216)), CHECK_SIZE,
         "the program is 9,216 bytes, more than the 8,811 a TI-83 Plus can run (9D95h to BFFFh); "
         "line 551 passes the limit: make it smaller."},
        {"no data", lines({END}), CHECK_NO_DATA,
         "the file holds no data records, so the listing is empty: convert the .hex file your "
         "assembler wrote."},
    };
    for (const text_case &c : cases) {
        // The widest width is used, so the text is built from findings made on the fast path.
        check_state state = check(c.input, 0, scan_widths().back());
        char text[WARNING_CAPACITY];
        // The returned length must equal the text's length, with no terminator counted.
        EXPECT_EQ(check_warning(state, c.kind, text), c.text.size()) << c.what;
        EXPECT_EQ(std::string(text), c.text) << c.what;
    }
    // A clean program has no findings, so every kind must give an empty text.
    check_state clean = check(lines(prog), 0, scan_widths().back());
    char text[WARNING_CAPACITY] = "left over";
    // The loop also runs for CHECK_KINDS itself, a value past every kind.
    for (unsigned k = 0; k <= CHECK_KINDS; ++k) {
        EXPECT_EQ(check_warning(clean, static_cast<check_kind>(k), text), 0u) << k;
        // The buffer starts as "left over", so this shows the empty text was really written and
        // not left behind.
        EXPECT_EQ(text[0], '\0') << k;
    }
}

// The longest warning of each kind, with every number as long as it can
// be, fits its buffer on one line of plain ASCII.
TEST(Check, WarningsFitTheirBufferWhateverTheNumbers)
{
    check_state state;
    check_start(state);
    // Every line, count and detail is set to its largest value, so every number prints at its
    // longest.
    for (check_finding &f : state.found)
        f = {~std::uint64_t{0}, ~std::uint64_t{0}, {~std::uint64_t{0}, ~std::uint64_t{0}}};
    // These two kinds' first detail is printed as a byte, so it is given the largest byte value.
    state.found[CHECK_NOT_HEX].detail[0] = 0xFF;
    state.found[CHECK_NOT_RECORD].detail[0] = 0xFF;
    state.bytes = ~std::uint64_t{0};
    for (unsigned k = 0; k < CHECK_KINDS; ++k) {
        char text[WARNING_CAPACITY + 1];
        // One byte past the capacity holds a guard 'X'. If it changes, something was written past
        // the buffer.
        text[WARNING_CAPACITY] = 'X';
        std::size_t n = check_warning(state, static_cast<check_kind>(k), text);
        EXPECT_GT(n, 0u) << k;
        // The length must stay below the capacity, which leaves room for the terminator.
        EXPECT_LT(n, WARNING_CAPACITY) << k;
        EXPECT_EQ(text[WARNING_CAPACITY], 'X') << k;
        for (std::size_t i = 0; i < n; ++i)
            EXPECT_TRUE(text[i] >= 0x20 && text[i] < 0x7F) << k << " at " << i;
    }
}

} // namespace
