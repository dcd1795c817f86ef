// The program check's fast path with AVX-512 loads of 64 digits, compiled for
// AVX-512 (F and BW) and used only where the machine has it. It defines
// nothing else: no inline function of a library compiled here may stand in
// for one compiled for any x86-64.
#include <immintrin.h>

#include "check_run.h"

namespace {

struct avx512_digits {
    static constexpr std::size_t WIDTH = 64;
    static constexpr std::size_t FEWEST_DIGITS = 32; // shorter records take narrower loads
    // The last load's digits of the line, one bit each.
    struct masks {
        __mmask64 in_line;
    };

    static masks last_masks(std::size_t digits)
    {
        return {digits >= WIDTH ? ~__mmask64{0} : (__mmask64{1} << digits) - 1};
    }

    // Whether the digits at p, Chunks loads, are all hex digits whose bytes
    // add up to 0 (mod 256). A load holds 32 whole bytes, high digit first:
    // multiplied by 16 and 1 and added in pairs, they are the bytes.
    template <unsigned Chunks> static bool sum_to_zero(const unsigned char *p, const masks &last)
    {
        // 16 for the first digit, 1 for the second.
        const __m512i weights = _mm512_set1_epi16(0x0110);
        __m512i sum = _mm512_setzero_si512();
        bool all_hex = true;
        for (unsigned j = 0; j < Chunks; ++j) {
            const __mmask64 in_line = j + 1 == Chunks ? last.in_line : ~__mmask64{0};
            __m512i v = _mm512_loadu_si512(p + j * WIDTH);
            __m512i digit = _mm512_sub_epi8(v, _mm512_set1_epi8('0'));
            __m512i letter =
                _mm512_sub_epi8(_mm512_or_si512(v, _mm512_set1_epi8(0x20)), _mm512_set1_epi8('a'));
            __mmask64 hex = _mm512_mask_cmple_epu8_mask(in_line, digit, _mm512_set1_epi8(9)) |
                            _mm512_mask_cmple_epu8_mask(in_line, letter, _mm512_set1_epi8(5));
            all_hex &= hex == in_line;
            __m512i value = _mm512_maskz_min_epu8(in_line, digit,
                                                  _mm512_add_epi8(letter, _mm512_set1_epi8(10)));
            sum = _mm512_add_epi16(sum, _mm512_maddubs_epi16(value, weights));
        }
        // Only the 16-bit sums' low bytes count towards the checksum: added
        // in eight lanes, then the lanes' low bytes added.
        __m512i sums = _mm512_sad_epu8(_mm512_and_si512(sum, _mm512_set1_epi16(0x00FF)),
                                       _mm512_setzero_si512());
        __m128i low_bytes =
            _mm_sad_epu8(_mm512_maskz_cvtepi64_epi8(0xFF, sums), _mm_setzero_si128());
        return all_hex && (_mm_cvtsi128_si32(low_bytes) & 0xFF) == 0;
    }
};

} // namespace

std::size_t check_run_avx512(check_state &s, const unsigned char *in, std::size_t i, std::size_t n,
                             std::size_t line, std::size_t line_break)
{
    return check_run::run_like<avx512_digits>(s, in, i, n, line, line_break);
}
