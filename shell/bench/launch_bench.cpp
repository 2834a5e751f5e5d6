// Launch-to-first-paint and memory of nubo against a bare GTK window with an empty WebKitGTK view, on
// the same virtual X server, one launch after the other; or nubo starting its own server against nubo
// finding one already running.
//
// Usage: shell_launch_bench <nubo> <bare_webview> [runs]
//        shell_launch_bench --servers <nubo> <nubo-server> [runs]

#include "../tests/desktop/desktop_session.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using nubo::shell::testing::Child;
using nubo::shell::testing::DesktopSession;

namespace {

/// Whether the pixel at the screen's centre (inside the centred window) is no longer the black root.
bool centrePainted(const std::string& display) {
    Display* x = XOpenDisplay(display.c_str());
    if (!x) {
        return false;
    }
    XWindowAttributes root{};
    XGetWindowAttributes(x, DefaultRootWindow(x), &root);
    XImage* image =
        XGetImage(x, DefaultRootWindow(x), root.width / 2, root.height / 2, 1, 1, AllPlanes, ZPixmap);
    bool painted = image && (XGetPixel(image, 0, 0) & 0xffffff) != 0;
    if (image) {
        XDestroyImage(image);
    }
    XCloseDisplay(x);
    return painted;
}

/// Proportional set size of every process in the group (the app and WebKit's helper processes), in KiB.
long groupPssKiB(pid_t group) {
    long total = 0;
    DIR* proc = opendir("/proc");
    while (dirent* entry = readdir(proc)) {
        std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat("/proc/" + pid + "/stat");
        std::string line;
        std::getline(stat, line);
        std::size_t close = line.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream fields(line.substr(close + 2));
        std::string state;
        long parent = 0, pgrp = 0;
        fields >> state >> parent >> pgrp;
        if (pgrp != group) {
            continue;
        }
        std::ifstream rollup("/proc/" + pid + "/smaps_rollup");
        for (std::string row; std::getline(rollup, row);) {
            if (row.rfind("Pss:", 0) == 0) {
                total += std::stol(row.substr(4));
            }
        }
    }
    closedir(proc);
    return total;
}

struct Sample {
    double paintMs;
    long pssKiB;
};

Sample launchOnce(DesktopSession& session, const std::string& binary,
                  const std::vector<std::string>& environment = {}) {
    auto start = std::chrono::steady_clock::now();
    Child child = session.start({binary}, "bench.log", environment);
    bool ready = DesktopSession::waitUntil(
        [&] {
            return child.log().find("page loaded:") != std::string::npos && centrePainted(session.display());
        },
        120);
    double paintMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Memory after the page has settled.
    DesktopSession::waitUntil([] { return false; }, 3);
    long pss = groupPssKiB(child.pid());
    child.kill();
    DesktopSession::waitUntil([&] { return !centrePainted(session.display()); }, 10);
    return {ready ? paintMs : -1, pss};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Summary {
    double paintMs;
    double pssMiB;
};

Summary measure(DesktopSession& session, const std::string& binary, int runs,
                const std::vector<std::string>& environment = {}) {
    std::vector<double> paint, pss;
    // One launch first so every variant meets warm file caches.
    launchOnce(session, binary, environment);
    for (int i = 0; i < runs; ++i) {
        Sample sample = launchOnce(session, binary, environment);
        paint.push_back(sample.paintMs);
        pss.push_back(static_cast<double>(sample.pssKiB) / 1024.0);
    }
    return {median(paint), median(pss)};
}

/// nubo finding a server already running on its local port, against nubo starting its own (port 1 never
/// answers, so it does). The PSS of the second includes its server, a child in its process group.
int compareServers(DesktopSession& session, const std::string& nubo, const std::string& server, int runs) {
    const std::string port = "18787";
    Child running = session.start({server, "--host", "127.0.0.1", "--port", port}, "server.log");
    DesktopSession::waitUntil([&] { return running.log().find("listening") != std::string::npos; }, 30);
    std::printf("%-28s %18s %14s\n", "server", "first paint (ms)", "PSS (MiB)");
    Summary found = measure(session, nubo, runs, {"NUBO_LOCAL_PORT=" + port});
    std::printf("%-28s %18.0f %14.1f\n", "already running", found.paintMs, found.pssMiB);
    running.kill();
    Summary own = measure(session, nubo, runs, {"NUBO_LOCAL_PORT=1"});
    std::printf("%-28s %18.0f %14.1f\n", "started by the app", own.paintMs, own.pssMiB);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string_view(argv[1]) == "--servers") {
        DesktopSession session;
        if (!session.error().empty()) {
            std::fprintf(stderr, "the desktop did not come up: %s\n", session.error().c_str());
            return 1;
        }
        return compareServers(session, argv[2], argv[3], argc > 4 ? std::atoi(argv[4]) : 5);
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <nubo> <bare_webview> [runs]\n", argv[0]);
        return 2;
    }
    int runs = argc > 3 ? std::atoi(argv[3]) : 5;
    DesktopSession session;
    if (!session.error().empty()) {
        std::fprintf(stderr, "the desktop did not come up: %s\n", session.error().c_str());
        return 1;
    }
    std::printf("%-14s %18s %14s\n", "program", "first paint (ms)", "PSS (MiB)");
    for (const char* binary : {argv[2], argv[1]}) {
        std::vector<double> paint, pss;
        // One launch first so both programs meet warm file caches.
        launchOnce(session, binary);
        for (int i = 0; i < runs; ++i) {
            Sample sample = launchOnce(session, binary);
            paint.push_back(sample.paintMs);
            pss.push_back(static_cast<double>(sample.pssKiB) / 1024.0);
        }
        std::string name = std::string(binary).substr(std::string(binary).rfind('/') + 1);
        std::printf("%-14s %18.0f %14.1f\n", name.c_str(), median(paint), median(pss));
    }
    return 0;
}
