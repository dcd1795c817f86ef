// libFuzzer target: the block-fed conversion, on both of its scan paths and
// with the program check's runs of records or without, against a plain model
// of the listing rules, over any bytes cut into blocks of any sizes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "tvk_hex.h"

namespace {

// The listing as the rules read: the input ends at 0x1A; lines end at LF,
// a CR right before the LF belongs to the line break. A line whose eighth
// and ninth characters are "00" is a data record: its characters from the
// tenth up to its last two (the checksum) are copied, up to a NUL. The
// copied characters are cut into lines of twelve.
std::string reference_listing(const std::string &file)
{
    std::string input = file.substr(0, file.find('\x1a'));
    std::string copied;
    std::size_t start = 0;
    while (start < input.size()) {
        std::size_t lf = input.find('\n', start);
        std::size_t end = lf == std::string::npos ? input.size() : lf;
        std::string line = input.substr(start, end - start);
        if (lf != std::string::npos && !line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() > 11 && line.compare(7, 2, "00") == 0) {
            std::string data = line.substr(0, line.size() - 2);
            data = data.substr(0, data.find('\0'));
            if (data.size() > 9)
                copied += data.substr(9);
        }
        start = end + 1;
    }
    std::string listing = "AsmPrgm\r\n";
    int column = 0;
    for (char c : copied) {
        listing += c;
        if (++column == 12) {
            listing += "\r\n";
            column = 0;
        }
    }
    return listing;
}

// Feeds one block of n bytes, or the input's end where n is 0, through heap
// buffers of exactly the block's size and the promised capacity, so that
// reading or writing past them is a sanitizer report.
void convert_block(extract_state &state, check_state *check, const char *block, std::size_t n,
                   std::string &listing)
{
    std::vector<char> in(block, block + n);
    std::vector<char> out(listing_capacity(n));
    if (check && n)
        check_block(*check, in.data(), n);
    std::size_t written =
        n ? extract_block(state, in.data(), n, out.data(), check ? check->runs : nullptr,
                          check ? check->runs_found : 0)
          : extract_finish(state, out.data());
    if (written > out.size())
        std::abort();
    listing.append(out.data(), written);
}

// Where hinted, each block is read by the program check first and its runs
// of records are passed on to the conversion.
std::string convert(const std::string &input, const std::size_t block_sizes[2], bool portable,
                    bool hinted)
{
    extract_state state;
    std::vector<char> out(listing_capacity(0));
    std::string listing(out.data(), extract_start(state, out.data()));
    state.portable = portable;
    check_state check;
    check_start(check);
    for (std::size_t at = 0, k = 0; at < input.size(); ++k) {
        std::size_t n = std::min(block_sizes[k % 2], input.size() - at);
        convert_block(state, hinted ? &check : nullptr, input.data() + at, n, listing);
        at += n;
    }
    convert_block(state, nullptr, nullptr, 0, listing);
    return listing;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz_input input;
    if (!read_fuzz_input(data, size, input))
        return 0;
    std::string expected = reference_listing(input.file);
    for (bool portable : {false, true})
        for (bool hinted : {false, true})
            if (convert(input.file, input.block_sizes, portable, hinted) != expected) {
                std::fprintf(stderr, "listing differs from the model (%s scan%s)\n",
                             portable ? "portable" : "fast", hinted ? ", hinted" : "");
                std::abort();
            }
    return 0;
}
