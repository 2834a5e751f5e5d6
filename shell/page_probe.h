#pragma once

#include <string_view>

namespace nubo::shell {

/// A script run in the shell's own pages after the bridge. The app defines it empty; a test build of the
/// app links in one that reports what the page shows, so desktop tests can follow the real interface
/// without any switch in the shipped program.
std::string_view pageProbeScript();

} // namespace nubo::shell
