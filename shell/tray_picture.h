#pragma once

#include <cstdint>
#include <vector>

namespace nubo::shell {

inline constexpr int TRAY_PICTURE_SIZE = 36;

/// The tray picture: a black disc whose right-hand crescent is drawn faint, on transparency, as
/// TRAY_PICTURE_SIZE² RGBA pixels row by row.
std::vector<std::uint8_t> trayPicture();

} // namespace nubo::shell
