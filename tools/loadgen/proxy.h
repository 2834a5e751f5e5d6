#pragma once

// A load balancer in front of several server instances, as a deployment runs them: HAProxy on a loopback
// port, round robin with no stickiness, WebSocket upgrades passed through, each instance checked on
// /healthz so one that stops answering is taken out.

#include "process.h"

#include <optional>
#include <vector>

namespace nubo::loadgen {

/// Starts HAProxy in front of `instances` and waits (up to 10 s) until it accepts connections. Its
/// configuration lives in a scratch folder that stopServer removes. Nothing, with the reason printed,
/// when it does not start.
std::optional<ServerProcess> startProxy(const std::vector<ServerProcess>& instances);

} // namespace nubo::loadgen
