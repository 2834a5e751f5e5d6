#pragma once

#include <string>
#include <vector>

namespace nubo::shell {

/// The process entry: reads the launch's settings, builds the application and runs its event loop
/// until quitting. Answers the exit status; a second launch answers once the running one has its
/// arguments.
int run(const std::vector<std::string>& args);

} // namespace nubo::shell
