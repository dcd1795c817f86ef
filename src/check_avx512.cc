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
    // The last load's digits of the line, one bit each, the bits past them,
    // and the constants of the loop, set once for a run of records.
    struct masks {
        __mmask64 in_line;
        __mmask64 past_line;
        __m512i zero, digit_offset, letter_case, letter_offset, nine, five, ten, weights;
    };

    static masks last_masks(std::size_t digits)
    {
        masks m;
        m.in_line = digits >= WIDTH ? ~__mmask64{0} : (__mmask64{1} << digits) - 1;
        m.past_line = ~m.in_line;
        m.zero = _mm512_setzero_si512();
        m.digit_offset = _mm512_set1_epi8(-'0');
        m.letter_case = _mm512_set1_epi8(0x20);
        m.letter_offset = _mm512_set1_epi8(-'a');
        m.nine = _mm512_set1_epi8(9);
        m.five = _mm512_set1_epi8(5);
        m.ten = _mm512_set1_epi8(10);
        m.weights = _mm512_set1_epi16(0x0110); // 16 for the first digit, 1 for the second
        return m;
    }

    // Whether the digits at p, Chunks loads, are all hex digits whose bytes
    // add up to 0 (mod 256). A load holds 32 whole bytes, high digit first:
    // multiplied by 16 and 1 and added in pairs, they are the bytes, each
    // in a 16-bit lane whose high byte is 0; each load's lanes are added up
    // in eight 64-bit lanes.
    template <unsigned Chunks> static bool sum_to_zero(const unsigned char *p, const masks &m)
    {
        __m512i sums = m.zero;
        for (unsigned j = 0; j < Chunks; ++j) {
            const bool last = j + 1 == Chunks;
            __m512i v = _mm512_loadu_si512(p + j * WIDTH);
            __m512i digit = _mm512_add_epi8(v, m.digit_offset);
            __m512i letter = _mm512_add_epi8(_mm512_or_si512(v, m.letter_case), m.letter_offset);
            __mmask64 hex =
                _mm512_cmple_epu8_mask(digit, m.nine) | _mm512_cmple_epu8_mask(letter, m.five);
            // Every digit of the line a hex digit: with the bits past it, all ones.
            if (!_kortestc_mask64_u8(hex, last ? m.past_line : 0))
                return false;
            __m512i letter_value = _mm512_add_epi8(letter, m.ten);
            __m512i value = last ? _mm512_maskz_min_epu8(m.in_line, digit, letter_value)
                                 : _mm512_min_epu8(digit, letter_value);
            sums = _mm512_add_epi64(
                sums, _mm512_sad_epu8(_mm512_maddubs_epi16(value, m.weights), m.zero));
        }
        // Only the total's low byte counts: the lanes' low bytes added.
        __m128i low_bytes =
            _mm_sad_epu8(_mm512_maskz_cvtepi64_epi8(0xFF, sums), _mm_setzero_si128());
        return (_mm_cvtsi128_si32(low_bytes) & 0xFF) == 0;
    }
};

} // namespace

std::size_t check_run_avx512(check_state &s, const unsigned char *in, std::size_t i, std::size_t n,
                             std::size_t line, std::size_t line_break)
{
    return check_run::run_like<avx512_digits>(s, in, i, n, line, line_break);
}
