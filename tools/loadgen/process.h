#pragma once

// The servers under load run as child processes: started fresh for each run, found by the address they
// print, watched through /proc, and stopped with SIGTERM.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace nubo::loadgen {

/// A server child process listening on a loopback port.
struct ServerProcess {
    pid_t pid = -1;
    std::string host;
    std::uint16_t port = 0;
    /// Removed when the process is stopped; empty when the server keeps no data.
    std::filesystem::path dataDir;
};

/// Starts `argv` with its standard input from /dev/null and its standard output to `stdoutFd` (or
/// /dev/null when negative); its pid, or -1 with the reason printed.
pid_t spawnChild(const std::vector<std::string>& argv, int stdoutFd);

/// Starts `argv` and waits (up to 20 s) for "listening on http://HOST:PORT" on its standard output.
/// Nothing, with the reason printed, when it exits or never says so.
std::optional<ServerProcess> startServer(const std::vector<std::string>& argv, std::filesystem::path dataDir);

/// SIGTERM, wait for the exit, remove the data folder.
void stopServer(ServerProcess& server);

/// Resident memory of a process in MiB.
double residentMb(pid_t pid);

/// CPU time (user and system) a process has used so far, in seconds.
double cpuSeconds(pid_t pid);

/// CPU time this process has used so far, in seconds.
double ownCpuSeconds();

/// The 1-, 5- and 15-minute load averages as the kernel prints them.
std::string loadAverage();

/// Sends a JSON POST over a fresh connection and returns the answer's body; throws on transport errors.
std::string postJson(const ServerProcess& server, const std::string& target, const std::string& token,
                     const std::string& body);

} // namespace nubo::loadgen
