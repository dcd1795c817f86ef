// The program check's fast path with AVX2 loads of 32 digits, compiled for
// AVX2 and used only where the machine has it. It defines nothing else: no
// inline function of a library compiled here may stand in for one compiled
// for any x86-64.
#include <immintrin.h>

#include "check_run.h"

namespace {

struct avx2_digits {
    static constexpr std::size_t WIDTH = 32;
    static constexpr std::size_t FEWEST_DIGITS = WIDTH; // shorter records take narrower loads
    // The last load's digits of the line.
    struct masks {
        __m256i in_line;
    };

    static masks last_masks(std::size_t digits)
    {
        alignas(32) unsigned char in_line[WIDTH];
        for (std::size_t b = 0; b < WIDTH; ++b)
            in_line[b] = b < digits ? 0xFF : 0;
        return {_mm256_load_si256(reinterpret_cast<const __m256i *>(in_line))};
    }

    // Whether the digits at p, Chunks loads, are all hex digits whose bytes
    // add up to 0 (mod 256). A load holds sixteen whole bytes, high digit
    // first: multiplied by 16 and 1 and added in pairs, they are the bytes.
    template <unsigned Chunks> static bool sum_to_zero(const unsigned char *p, const masks &last)
    {
        const __m256i zero = _mm256_setzero_si256();
        const __m256i weights =
            _mm256_set1_epi16(0x0110); // 16 for the first digit, 1 for the second
        // Saturating adds set a byte's high bit when it is past 9, or past 5.
        const __m256i past_9 = _mm256_set1_epi8(0x80 - 10);
        const __m256i past_5 = _mm256_set1_epi8(0x80 - 6);
        __m256i neither_found = zero, sum = zero;
        for (unsigned j = 0; j < Chunks; ++j) {
            __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + j * WIDTH));
            __m256i digit = _mm256_sub_epi8(v, _mm256_set1_epi8('0'));
            __m256i letter =
                _mm256_sub_epi8(_mm256_or_si256(v, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('a'));
            __m256i neither =
                _mm256_and_si256(_mm256_adds_epu8(digit, past_9), _mm256_adds_epu8(letter, past_5));
            __m256i value = _mm256_min_epu8(digit, _mm256_add_epi8(letter, _mm256_set1_epi8(10)));
            if (j + 1 == Chunks) {
                neither = _mm256_and_si256(neither, last.in_line);
                value = _mm256_and_si256(value, last.in_line);
            }
            neither_found = _mm256_or_si256(neither_found, neither);
            sum = _mm256_add_epi16(sum, _mm256_maddubs_epi16(value, weights));
        }
        // Each 16-bit sum is a multiple of 256 and its low byte: only the
        // low bytes count towards the checksum.
        __m256i sums = _mm256_sad_epu8(_mm256_and_si256(sum, _mm256_set1_epi16(0x00FF)), zero);
        __m128i halves =
            _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
        unsigned byte_sum = static_cast<unsigned>(_mm_cvtsi128_si32(halves) +
                                                  _mm_cvtsi128_si32(_mm_srli_si128(halves, 8)));
        return _mm256_movemask_epi8(neither_found) == 0 && (byte_sum & 0xFF) == 0;
    }
};

} // namespace

std::size_t check_run_avx2(check_state &s, const unsigned char *in, std::size_t i, std::size_t n,
                           std::size_t line, std::size_t line_break)
{
    return check_run::run_like<avx2_digits>(s, in, i, n, line, line_break);
}
