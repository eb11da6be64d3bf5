#pragma once

#include <QRgb>

namespace veloran::graphics {

// Draws `count` pixels of `source` over `destination` `times` times in a
// row (RGB32 or premultiplied ARGB32 destination pixels), giving exactly
// what that many QPainter SourceOver draws at full opacity give: a
// straight-alpha source is premultiplied as Qt does (qPremultiply), then
// each draw is s + d × (255 − αs) / 255 with Qt's rounding. One pass
// instead of a premultiplied copy and `times` passes over the destination.
void blendOver(QRgb* destination, const QRgb* source, int count, int times, bool sourcePremultiplied);

// The instructions the blend uses: the best this processor has, or a more
// basic set (every set gives the same pixels).
enum class BlendInstructions { Best, Sse2, Plain };
void blendOver(QRgb* destination, const QRgb* source, int count, int times, bool sourcePremultiplied,
               BlendInstructions instructions);

} // namespace veloran::graphics
