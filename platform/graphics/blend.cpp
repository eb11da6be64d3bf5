/*
 * Blends a row of source pixels over a destination row `times` times with SourceOver. There is a
 * scalar path and, on x86-64, SSE2 and AVX2 paths that must give the same bytes. The vector paths
 * widen each byte to a 16-bit lane and apply the same multiply-and-round as byteMul. They return
 * how many leading pixels they handled, and blendOver finishes the rest with blendOne. The AVX2
 * path is chosen at run time from the processor's features.
 */
#include "platform/graphics/blend.h"

#include <QColor>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace veloran::graphics {
namespace {

// Qt's x × a / 255 on each byte of a pixel.
inline QRgb byteMul(QRgb x, uint a)
{
    // Red and blue sit 16 bits apart in the 0xff00ff lanes, so one 32-bit multiply handles both
    // without overlap. Adding t>>8 and 0x80 and then shifting by 8 rounds x×a/255: 255×255 =
    // 65025, plus 254 plus 128 gives 65407, and shifting by 8 gives 255.
    uint t = (x & 0xff00ff) * a;
    t = ((t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8) & 0xff00ff;
    x = ((x >> 8) & 0xff00ff) * a;
    // Green and alpha were shifted down before the multiply, so here the final shift is left out
    // and the 0xff00ff00 mask leaves them in their original byte places.
    x = (x + ((x >> 8) & 0xff00ff) + 0x800080) & 0xff00ff00;
    return x | t;
}

inline void blendOne(QRgb& d, QRgb s, int times, bool premultiplied)
{
    if (!premultiplied)
        s = qPremultiply(s);
    const uint inverse = 255 - qAlpha(s);
    QRgb value = d;
    // Each pass applies one more draw to the running value, so `times` draws read and write the
    // destination pixel only once.
    for (int i = 0; i < times; ++i)
        value = s + byteMul(value, inverse);
    d = value;
}

#if defined(__x86_64__)
// The same on two pixels held as eight 16-bit channels.
inline __m128i byteMul16(__m128i x, __m128i a)
{
    const __m128i t = _mm_mullo_epi16(x, a);
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), _mm_set1_epi16(0x80)), 8);
}

inline __m128i alphaOf(__m128i pixels16)
{
    // Copies 16-bit lane 3 of each 64-bit half, which is that pixel's alpha, into all four of its
    // lanes.
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(pixels16, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
}

inline __m128i blendTwo(__m128i d, __m128i s, int times, bool premultiplied)
{
    const __m128i alpha = alphaOf(s);
    if (!premultiplied) {
        // Every channel but alpha times alpha.
        const __m128i alphaLanes = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
        s = _mm_or_si128(_mm_and_si128(alphaLanes, s), _mm_andnot_si128(alphaLanes, byteMul16(s, alpha)));
    }
    // Lanes are 16 bits wide, so the adds below have room above 255, and packus later narrows each
    // lane back to a byte.
    const __m128i inverse = _mm_sub_epi16(_mm_set1_epi16(255), alpha);
    for (int i = 0; i < times; ++i)
        d = _mm_add_epi16(s, byteMul16(d, inverse));
    return d;
}

// Four pixels at a time; the pixels at the end of the row go the plain way.
int blendSse2(QRgb* destination, const QRgb* source, int count, int times, bool premultiplied)
{
    const __m128i zero = _mm_setzero_si128();
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        // Clear pixels leave the destination as it is (a premultiplied one
        // only when all of it is zero, as in Qt); opaque ones replace it.
        const __m128i alphas = _mm_srli_epi32(s, 24);
        // movemask gives one bit per byte, so 0xffff means all four 32-bit comparisons matched. A
        // premultiplied source must be all zero here. For straight alpha, an alpha of 0 is enough,
        // because qPremultiply turns such a pixel into 0, and 0 over d leaves d.
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(premultiplied ? s : alphas, zero)) == 0xffff)
            continue;
        auto* d = reinterpret_cast<__m128i*>(destination + i);
        // With alpha 255 the inverse is 0, so every draw gives s, and a straight pixel equals its
        // premultiplied form; storing s therefore matches any `times`.
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(alphas, _mm_set1_epi32(255))) == 0xffff) {
            _mm_storeu_si128(d, s);
            continue;
        }
        const __m128i dst = _mm_loadu_si128(d);
        // unpacklo and unpackhi widen pixels 0–1 and 2–3 into 16-bit lanes; packus narrows them
        // back in the same order.
        const __m128i low = blendTwo(_mm_unpacklo_epi8(dst, zero), _mm_unpacklo_epi8(s, zero), times, premultiplied);
        const __m128i high = blendTwo(_mm_unpackhi_epi8(dst, zero), _mm_unpackhi_epi8(s, zero), times, premultiplied);
        _mm_storeu_si128(d, _mm_packus_epi16(low, high));
    }
    // This is the first pixel left undone: with count 7 it returns 4, leaving pixels 4 to 6 to
    // blendOne.
    return i;
}

#define VELORAN_AVX2 __attribute__((target("avx2")))

VELORAN_AVX2 inline __m256i byteMul16x2(__m256i x, __m256i a)
{
    const __m256i t = _mm256_mullo_epi16(x, a);
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(t, _mm256_srli_epi16(t, 8)), _mm256_set1_epi16(0x80)),
                             8);
}

VELORAN_AVX2 inline __m256i blendFour(__m256i d, __m256i s, int times, bool premultiplied)
{
    const __m256i alpha =
        _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
    if (!premultiplied) {
        const __m256i alphaLanes = _mm256_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0);
        // blendv takes the second operand's byte wherever the mask byte's top bit is set, so alpha
        // lanes keep s while colour lanes take the product.
        s = _mm256_blendv_epi8(byteMul16x2(s, alpha), s, alphaLanes);
    }
    const __m256i inverse = _mm256_sub_epi16(_mm256_set1_epi16(255), alpha);
    for (int k = 0; k < times; ++k)
        d = _mm256_add_epi16(s, byteMul16x2(d, inverse));
    return d;
}

// The same with AVX2, eight pixels at a time: unpacking and packing work
// within each 128-bit half, so the halves line up again.
VELORAN_AVX2 int blendAvx2(QRgb* destination, const QRgb* source, int count, int times, bool premultiplied)
{
    const __m256i zero = _mm256_setzero_si256();
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i));
        const __m256i alphas = _mm256_srli_epi32(s, 24);
        // The 256-bit movemask returns a 32-bit int, so all 32 bits set compares equal to -1.
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(premultiplied ? s : alphas, zero)) == -1)
            continue;
        auto* d = reinterpret_cast<__m256i*>(destination + i);
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(alphas, _mm256_set1_epi32(255))) == -1) {
            _mm256_storeu_si256(d, s);
            continue;
        }
        const __m256i dst = _mm256_loadu_si256(d);
        const __m256i low =
            blendFour(_mm256_unpacklo_epi8(dst, zero), _mm256_unpacklo_epi8(s, zero), times, premultiplied);
        const __m256i high =
            blendFour(_mm256_unpackhi_epi8(dst, zero), _mm256_unpackhi_epi8(s, zero), times, premultiplied);
        _mm256_storeu_si256(d, _mm256_packus_epi16(low, high));
    }
    return i;
}
#undef VELORAN_AVX2
#endif

} // namespace

void blendOver(QRgb* destination, const QRgb* source, int count, int times, bool sourcePremultiplied)
{
    blendOver(destination, source, count, times, sourcePremultiplied, BlendInstructions::Best);
}

void blendOver(QRgb* destination, const QRgb* source, int count, int times, bool sourcePremultiplied,
               BlendInstructions instructions)
{
    // Zero or negative draw counts leave the destination untouched.
    if (times < 1)
        return;
    int i = 0;
#if defined(__x86_64__)
    // The feature check runs once; the static keeps its answer for later calls.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    // Best uses AVX2 when present and SSE2 otherwise, Sse2 always uses SSE2, and Plain skips both;
    // on other processors only the scalar loop below runs.
    if (instructions == BlendInstructions::Best && avx2)
        i = blendAvx2(destination, source, count, times, sourcePremultiplied);
    else if (instructions != BlendInstructions::Plain)
        i = blendSse2(destination, source, count, times, sourcePremultiplied);
#endif
    for (; i < count; ++i)
        blendOne(destination[i], source[i], times, sourcePremultiplied);
}

} // namespace veloran::graphics
