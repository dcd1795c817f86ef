// Intel HEX records for the core's unit tests, as an assembler writes them.
#ifndef TVK_TEST_RECORDS_H
#define TVK_TEST_RECORDS_H

#include <cstdio>
#include <string>

// A record with a right byte count and checksum; data is its hex digits.
inline std::string hex_record(unsigned address, unsigned type, const std::string &data)
{
    const unsigned count = static_cast<unsigned>(data.size() / 2);
    unsigned sum = count + (address >> 8) + (address & 0xFF) + type;
    for (std::size_t i = 0; i + 1 < data.size(); i += 2)
        sum += static_cast<unsigned>(std::stoul(data.substr(i, 2), nullptr, 16));
    char header[16], checksum[4];
    std::snprintf(header, sizeof header, ":%02X%04X%02X", count, address & 0xFFFF, type);
    std::snprintf(checksum, sizeof checksum, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return header + data + checksum;
}

#endif
