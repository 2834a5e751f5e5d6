#include "tray_picture.h"

#include <cmath>

namespace nubo::shell {

namespace {

constexpr double RADIUS = 15.0;
// The inner disc is shifted left; what of the outer disc it leaves uncovered is the crescent.
constexpr double INNER_SHIFT = 5.0;
constexpr double FAINT_ALPHA = 0.3;
constexpr int SAMPLES = 4; // per axis, for smooth edges

} // namespace

std::vector<std::uint8_t> trayPicture() {
    const double centre = TRAY_PICTURE_SIZE / 2.0;
    std::vector<std::uint8_t> pixels(TRAY_PICTURE_SIZE * TRAY_PICTURE_SIZE * 4, 0);
    for (int y = 0; y < TRAY_PICTURE_SIZE; ++y) {
        for (int x = 0; x < TRAY_PICTURE_SIZE; ++x) {
            double coverage = 0;
            for (int sy = 0; sy < SAMPLES; ++sy) {
                for (int sx = 0; sx < SAMPLES; ++sx) {
                    double px = x + (sx + 0.5) / SAMPLES - centre;
                    double py = y + (sy + 0.5) / SAMPLES - centre;
                    if (std::hypot(px, py) > RADIUS) {
                        continue;
                    }
                    coverage += std::hypot(px + INNER_SHIFT, py) <= RADIUS ? 1.0 : FAINT_ALPHA;
                }
            }
            coverage /= SAMPLES * SAMPLES;
            pixels[(y * TRAY_PICTURE_SIZE + x) * 4 + 3] =
                static_cast<std::uint8_t>(std::lround(coverage * 255));
        }
    }
    return pixels;
}

} // namespace nubo::shell
