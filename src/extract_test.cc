#include <gtest/gtest.h>

#include <cstdio>

#include <string>
#include <vector>

#include "test_records.h"
#include "tvk_hex.h"

namespace {

const std::string HEADER = "AsmPrgm\r\n";
// Two 16-byte data records and the end-of-file record.
const std::string REC1 = ":10010000214601360121470136007EFE09D2190140";
const std::string REC2 = ":100110002146017E17C20001FF5F16002148011928";
const std::string END = ":00000001FF";
const std::string REC1_DATA = "214601360121470136007EFE09D21901";
const std::string REC2_DATA = "2146017E17C20001FF5F160021480119";

// Block sizes that put every kind of byte at a block edge somewhere, and
// whole input in one block (0).
const std::size_t BLOCK_SIZES[] = {1, 2, 3, 5, 7, 11, 16, 17, 64, 4099, 0};

// The listing of input fed block_size bytes at a time, each block's output
// into a buffer of exactly the promised capacity; where hinted, each block
// is read by the program check first and its runs of records are passed on.
std::string convert(const std::string &input, std::size_t block_size, bool portable,
                    bool hinted = false)
{
    extract_state state;
    std::vector<char> out(listing_capacity(0));
    std::string listing(out.data(), extract_start(state, out.data()));
    state.portable = portable;
    check_state check;
    check_start(check);
    if (block_size == 0)
        block_size = input.size();
    for (std::size_t at = 0; at < input.size(); at += block_size) {
        std::size_t n = std::min(block_size, input.size() - at);
        std::vector<char> in(input.begin() + static_cast<std::ptrdiff_t>(at),
                             input.begin() + static_cast<std::ptrdiff_t>(at + n));
        out.assign(listing_capacity(n), '#');
        if (hinted)
            check_block(check, in.data(), n);
        std::size_t written = extract_block(state, in.data(), n, out.data(), check.runs,
                                            hinted ? check.runs_found : 0);
        EXPECT_LE(written, out.size());
        listing.append(out.data(), written);
    }
    out.assign(listing_capacity(0), '#');
    listing.append(out.data(), extract_finish(state, out.data()));
    return listing;
}

// The listing of the given copied characters, cut every twelve.
std::string listing_of(const std::string &copied)
{
    std::string listing = HEADER;
    for (std::size_t i = 0; i < copied.size(); i += 12) {
        listing += copied.substr(i, 12);
        if (i + 12 <= copied.size())
            listing += "\r\n";
    }
    return listing;
}

std::string with_nul(const std::string &before, const std::string &after)
{
    return before + std::string(1, '\0') + after;
}

struct extract_case {
    const char *what;
    std::string input;
    std::string listing;
};

void expect_listings(const extract_case *begin, const extract_case *end)
{
    for (const extract_case *c = begin; c != end; ++c)
        for (bool portable : {false, true})
            for (bool hinted : {false, true})
                for (std::size_t block_size : BLOCK_SIZES)
                    EXPECT_EQ(convert(c->input, block_size, portable, hinted), c->listing)
                        << c->what << ", block size " << block_size
                        << (portable ? ", portable" : "") << (hinted ? ", hinted" : "");
}

TEST(Extract, CopiesTheDataOfDataRecordsOnly)
{
    const extract_case cases[] = {
        {"a program of one record",
         ":109D9500EF404521A29DEF0A45EF2E45C9484900F0\r\n:00000001FF\r\n",
         HEADER + "EF404521A29D\r\nEF0A45EF2E45\r\nC9484900"},
        {"two records: five whole lines and four characters",
         REC1 + "\r\n" + REC2 + "\r\n" + END + "\r\n", listing_of(REC1_DATA + REC2_DATA)},
        {"extended address, start address and end records give nothing",
         ":020000040000FA\r\n:0400000300009D95C7\r\n" + REC1 +
             "\r\n:020000021000EC\r\n"
             ":04000005000000CD2A\r\n" +
             END + "\r\n",
         listing_of(REC1_DATA)},
        {"a type is two characters: 10, 0A and 0 are no data",
         ":1000001012345678\r\n"
         ":100000A012345678\r\n"
         ":100000012345678\r\n"
         ":1000000a12345678\r\n",
         HEADER},
        {"no record at all", "hello, world\r\n; a comment\r\n", HEADER},
        {"data ending on a listing line ends with a line break",
         ":06000000ABCDEFGHIJKLXX\r\n" + END, HEADER + "ABCDEFGHIJKL\r\n"},
        {"lines of 11 characters or fewer copy nothing",
         ":00000000\r\n:00000000A\r\n:00000000AB\r\n:00000000ABC\r\n", listing_of("A")},
        {"records are taken in file order, addresses unused",
         ":02000200CCDD00\r\n:02000000AABB00\r\n", listing_of("CCDDAABB")},
    };
    expect_listings(std::begin(cases), std::end(cases));
}

TEST(Extract, ReadsLinesAsTextModeDoes)
{
    const std::string h = ":10000000"; // a data record's header
    const extract_case cases[] = {
        {"empty input", "", HEADER},
        {"LF alone", REC1 + "\n" + REC2 + "\n" + END + "\n", listing_of(REC1_DATA + REC2_DATA)},
        {"no line break after the last line", REC1 + "\r\n" + REC2,
         listing_of(REC1_DATA + REC2_DATA)},
        {"lone CR is an ordinary character", h + "AB\rCDEF", listing_of("AB\rCD")},
        {"CR CR LF keeps the first CR, as the checksum's", h + "ABCD\r\r\n", listing_of("ABC")},
        {"CR as the input's last byte", h + "ABCD\r", listing_of("ABC")},
        {"CR in the header counts", ":1000000\r00ABCD\n", HEADER},
        {"end mark mid-line ends the input", h + "ABCDEF\x1a" + "GH\r\n" + REC1 + "\r\n",
         listing_of("ABCD")},
        {"CR before the end mark is ordinary", h + "ABC\r\x1a" + "EF\r\n", listing_of("AB")},
        {"end mark in the header", ":1000\x1a" + REC1 + "\r\n", HEADER},
        {"NUL ends the copied text, checksum counted from the line's end",
         with_nul(h + "ABCD", "EF12"), listing_of("ABCD")},
        {"NUL just before the checksum", with_nul(h + "AB", "C") + "\r\n" + with_nul(h + "AB", ""),
         listing_of("ABA")},
        {"NUL, then CR LF", with_nul(h + "ABCD", "\r\n") + REC2, listing_of("ABC" + REC2_DATA)},
        {"NUL in the header", with_nul(":1000", "000ABCDEF\r\n") + REC1, listing_of(REC1_DATA)},
        {"end mark after a NUL still ends the input", with_nul(h + "AB", "CD\x1a\n" + REC1 + "\n"),
         listing_of("AB")},
        {"a long record keeps all but its last two characters", h + std::string(111, 'x') + "\r\n",
         listing_of(std::string(109, 'x'))},
        {"a record longer than the gathering buffer", h + std::string(10001, 'y') + "ZZ\n",
         listing_of(std::string(10001, 'y'))},
        {"high bytes, lowercase, blanks and controls are copied",
         h + "\x80\xff ab\tc\x01\x19\x7f" + "dXY\r\n",
         listing_of("\x80\xff ab\tc\x01\x19\x7f"
                    "d")},
        {"leading blanks are part of the header", "  :1000000102AB\r\n", listing_of("0102")},
    };
    expect_listings(std::begin(cases), std::end(cases));
}

TEST(Extract, ManyRecordsOfMixedLengths)
{
    // Enough data to fill the gathering buffer many times over, with the
    // record length changing as linkers do at section ends.
    std::string input, data;
    for (int i = 0; i < 3000; ++i) {
        std::size_t bytes = 1 + static_cast<std::size_t>(i * 7 % 32);
        std::string digits;
        for (std::size_t j = 0; j < 2 * bytes; ++j)
            digits += "0123456789ABCDEF"[(static_cast<std::size_t>(i) + j) % 16];
        input +=
            std::string(":") + "0123"[i % 4] + "0AAAA00" + digits + "CS" + (i % 3 ? "\r\n" : "\n");
        data += digits;
    }
    input += END + "\r\n";
    for (bool portable : {false, true})
        for (std::size_t block_size :
             {std::size_t{1}, std::size_t{13}, std::size_t{65536}, std::size_t{0}})
            EXPECT_EQ(convert(input, block_size, portable), listing_of(data))
                << block_size << (portable ? ", portable" : "");
}

// Where the program check has read a block first, the runs of records it
// found are copied without a second look: the same listing, whatever the
// records around them and however the blocks fall.
TEST(Extract, CopiesTheRunsTheCheckFound)
{
    std::string input, data;
    unsigned address = 0x9D95;
    for (int i = 0; i < 2000; ++i) {
        // Runs of records of one length, with other lines between them.
        std::size_t bytes = i < 1000 ? 16 : i < 1500 ? 32 : 7;
        std::string digits;
        for (std::size_t j = 0; j < 2 * bytes; ++j)
            digits += "0123456789ABCDEF"[(static_cast<std::size_t>(i) * 3 + j) % 16];
        input += hex_record(address, 0, digits) + (i < 1200 ? "\r\n" : "\n");
        address += static_cast<unsigned>(bytes);
        data += digits;
        if (i % 300 == 299)
            input += hex_record(0, 5, "00009D95") + "\r\nnot a record\r\n";
    }
    input += END + "\r\n";
    for (bool portable : {false, true})
        for (std::size_t block_size : {std::size_t{1}, std::size_t{300}, std::size_t{4099},
                                       std::size_t{65536}, std::size_t{0}})
            EXPECT_EQ(convert(input, block_size, portable, true), listing_of(data))
                << block_size << (portable ? ", portable" : "");
    // The runs were there to take, where the check has wide loads to find them.
    check_state check;
    check_start(check);
    check_block(check, input.data(), input.size());
    if (widest_check_scan() > 0) {
        EXPECT_GE(check.runs_found, 6u);
    } else {
        EXPECT_EQ(check.runs_found, 0u);
    }
}

TEST(Extract, StopsReadingAtTheEndMark)
{
    // Whatever follows 0x1A is never looked at, however long it is.
    std::string input = REC1 + "\r\n\x1a" + std::string(100000, 'q');
    EXPECT_EQ(convert(input, 4096, false), listing_of(REC1_DATA));
}

TEST(Extract, NeverWritesMoreThanItsCapacity)
{
    // The most one block can give: two held characters and a CR from the
    // block before, then a block of data, at any column.
    for (std::size_t column = 0; column < DIGITS_PER_LISTING_LINE; ++column)
        for (std::size_t n : std::initializer_list<std::size_t>{1, 11, 12, 13, 100, 5000}) {
            extract_state state;
            std::vector<char> out(listing_capacity(n) + 64);
            extract_start(state, out.data());
            std::string before = ":10000000" + std::string(column + 2, 'A') + "\r";
            extract_block(state, before.data(), before.size(), out.data());
            std::string in(n, 'B');
            std::size_t written = extract_block(state, in.data(), n, out.data());
            EXPECT_LE(written, listing_capacity(n)) << column << " " << n;
            // All but the new last two characters, the held two and the CR.
            std::size_t chars = n + 1;
            EXPECT_EQ(written, chars + 2 * ((column + chars) / 12)) << column << " " << n;
        }
}

} // namespace
