// The known picture that the overlay tests put on the screen: every pixel a colour of its own,
// so a captured picture shows exactly which part of the screen it came from.
#pragma once

#include <QRgb>

namespace snip::test {

inline QRgb pattern_colour(int x, int y) {
    return qRgb(x & 255, y & 255, ((x >> 8) << 4) | (y >> 8));
}

// A colour as seen through the overlay's dim layer, black at alpha 150.
inline QRgb dimmed(QRgb colour) {
    const auto dim = [](int channel) { return channel * (255 - 150) / 255; };
    return qRgb(dim(qRed(colour)), dim(qGreen(colour)), dim(qBlue(colour)));
}

// Equal within `tolerance` per channel, alpha included (blending rounds differently).
inline bool near_colour(QRgb a, QRgb b, int tolerance = 2) {
    const auto near = [&](int x, int y) { return x - y <= tolerance && y - x <= tolerance; };
    return near(qRed(a), qRed(b)) && near(qGreen(a), qGreen(b)) && near(qBlue(a), qBlue(b)) &&
           near(qAlpha(a), qAlpha(b));
}

}  // namespace snip::test
