/*
 * Checks the generated tray picture, which is all black RGBA pixels whose alpha draws a disc with
 * a faint right crescent. Also checks the reading of portable accelerator notation.
 */
#include "tray_picture.h"

#include "accelerator.h"

#include <gtest/gtest.h>

namespace nubo::shell {
namespace {

// Pixels are four bytes each in row order with alpha last. With 36-pixel rows, (31, 18) reads byte
// (18*36+31)*4+3 = 2719.
int alphaAt(const std::vector<std::uint8_t>& picture, int x, int y) {
    return picture[static_cast<std::size_t>(y * TRAY_PICTURE_SIZE + x) * 4 + 3];
}

TEST(TrayPictureTest, BlackDiscWithFaintRightCrescent) {
    std::vector<std::uint8_t> picture = trayPicture();
    ASSERT_EQ(picture.size(), static_cast<std::size_t>(36 * 36 * 4));
    for (std::size_t i = 0; i < picture.size(); i += 4) {
        ASSERT_EQ(picture[i] + picture[i + 1] + picture[i + 2], 0) << "every pixel is black";
    }
    EXPECT_EQ(alphaAt(picture, 0, 0), 0);
    EXPECT_EQ(alphaAt(picture, 35, 35), 0);
    EXPECT_EQ(alphaAt(picture, 18, 18), 255); // the disc
    EXPECT_EQ(alphaAt(picture, 6, 18), 255);  // left side solid
    int crescent = alphaAt(picture, 31, 18);  // right side faint
    EXPECT_GT(crescent, 40);
    EXPECT_LT(crescent, 120);
}

TEST(AcceleratorTest, PortableNotationIsRead) {
    std::optional<Accelerator> quit = parseAccelerator("CmdOrCtrl+Alt+Q");
    ASSERT_TRUE(quit);
    EXPECT_TRUE(quit->control && quit->alt && !quit->shift && !quit->super);
    // The key is stored lower-case, while formatting writes it upper-case; function keys keep
    // their name as written.
    EXPECT_EQ(quit->key, "q");
    EXPECT_EQ(parseAccelerator("F11")->key, "F11");
    EXPECT_TRUE(parseAccelerator("CmdOrCtrl+Shift+K")->shift);
    // These are rejected: empty text, a modifier with no key, an unknown modifier, two keys, a
    // plus used as the key, and Enter.
    for (const char* bad : {"", "CmdOrCtrl+", "Hyper+K", "CmdOrCtrl+K+L", "Ctrl++", "Ctrl+Enter"}) {
        EXPECT_FALSE(parseAccelerator(bad)) << bad;
    }
}

} // namespace
} // namespace nubo::shell
