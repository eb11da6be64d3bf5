#include "platform/graphics/blend.h"

#include <QColor>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace veloran::graphics {
namespace {

// Qt's x × a / 255 on each byte of a pixel.
inline QRgb byteMul(QRgb x, uint a)
{
    uint t = (x & 0xff00ff) * a;
    t = ((t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8) & 0xff00ff;
    x = ((x >> 8) & 0xff00ff) * a;
    x = (x + ((x >> 8) & 0xff00ff) + 0x800080) & 0xff00ff00;
    return x | t;
}

inline void blendOne(QRgb& d, QRgb s, int times, bool premultiplied)
{
    if (!premultiplied)
        s = qPremultiply(s);
    const uint inverse = 255 - qAlpha(s);
    QRgb value = d;
    for (int i = 0; i < times; ++i)
        value = s + byteMul(value, inverse);
    d = value;
}

#if defined(__SSE2__)
// The same on two pixels held as eight 16-bit channels.
inline __m128i byteMul16(__m128i x, __m128i a)
{
    const __m128i t = _mm_mullo_epi16(x, a);
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), _mm_set1_epi16(0x80)), 8);
}

inline __m128i alphaOf(__m128i pixels16)
{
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
    const __m128i inverse = _mm_sub_epi16(_mm_set1_epi16(255), alpha);
    for (int i = 0; i < times; ++i)
        d = _mm_add_epi16(s, byteMul16(d, inverse));
    return d;
}
#endif

} // namespace

void blendOver(QRgb* destination, const QRgb* source, int count, int times, bool sourcePremultiplied)
{
    if (times < 1)
        return;
    int i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 4 <= count; i += 4) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        // Clear pixels leave the destination as it is (a premultiplied one
        // only when all of it is zero, as in Qt); opaque ones replace it.
        const __m128i alphas = _mm_srli_epi32(s, 24);
        const int clear = _mm_movemask_epi8(_mm_cmpeq_epi32(sourcePremultiplied ? s : alphas, zero));
        if (clear == 0xffff)
            continue;
        const int opaque = _mm_movemask_epi8(_mm_cmpeq_epi32(alphas, _mm_set1_epi32(255)));
        auto* d = reinterpret_cast<__m128i*>(destination + i);
        if (opaque == 0xffff) {
            _mm_storeu_si128(d, s);
            continue;
        }
        const __m128i dst = _mm_loadu_si128(d);
        const __m128i low =
            blendTwo(_mm_unpacklo_epi8(dst, zero), _mm_unpacklo_epi8(s, zero), times, sourcePremultiplied);
        const __m128i high =
            blendTwo(_mm_unpackhi_epi8(dst, zero), _mm_unpackhi_epi8(s, zero), times, sourcePremultiplied);
        _mm_storeu_si128(d, _mm_packus_epi16(low, high));
    }
#endif
    for (; i < count; ++i)
        blendOne(destination[i], source[i], times, sourcePremultiplied);
}

} // namespace veloran::graphics
