/*
 * Stands in for the desktop platform so tests can drive the portable shell code and then inspect
 * what it asked for. FakePlatform owns one FakeWindow and hands it out from findWindow. Window
 * actions and application actions go into two separate request lists, so each can be checked as
 * its own ordered sequence. Tests set the public fields before the call under test to choose the
 * window's state, which accelerators fail to register and what openExternal returns.
 */
#pragma once

// A platform that records what the shell asked of it, for testing the portable logic without a desktop.

#include "platform.h"

#include <string>
#include <vector>

namespace nubo::shell {

class FakeWindow final : public Window {
public:
    // Tests overwrite these before the call under test; the query methods only report them back.
    bool visible = true, focused = true, minimized = false, fullscreen = false;
    // Each window action appends one fixed word here in call order, so a test can compare the
    // whole sequence, such as {"leave fullscreen", "hide"}.
    std::vector<std::string> requests;

    bool isVisible() const override { return visible; }
    bool isFocused() const override { return focused; }
    bool isMinimized() const override { return minimized; }
    bool isFullscreen() const override { return fullscreen; }
    std::string title() const override { return "nubo"; }
    void unminimize() override { requests.push_back("unminimize"); }
    void show() override { requests.push_back("show"); }
    void focus() override { requests.push_back("focus"); }
    void hide() override { requests.push_back("hide"); }
    void minimize() override { requests.push_back("minimize"); }
    void setFullscreen(bool on) override { requests.push_back(on ? "fullscreen" : "leave fullscreen"); }
};

class FakePlatform final : public Platform {
public:
    FakeWindow window;
    // Set to false to make findWindow return null for every label, which simulates a missing main
    // window.
    bool hasWindow = true;
    std::vector<std::string> requests; // application-level requests and opened URLs
    Outcome openResult = Outcome::ok();
    /// Accelerators that "another application" holds: registering one of them fails.
    std::vector<std::string> takenShortcuts;
    std::string registeredShortcut;
    std::filesystem::path config;
    bool autostart = false;

    int run(const std::vector<std::string>&) override { return 0; }
    void quit(int status) override { requests.push_back("quit " + std::to_string(status)); }
    Outcome createMainWindow(const WindowConfig&) override { return Outcome::ok(); }
    Window* findWindow(std::string_view label) override {
        // Only the label "main" resolves.
        return hasWindow && label == "main" ? &window : nullptr;
    }
    Outcome setAccessoryPresence() override { return Outcome::ok(); }
    Outcome installApplicationMenu(const std::vector<MenuItem>&) override { return Outcome::ok(); }
    Outcome createTray(const TrayConfig&) override { return Outcome::ok(); }
    Outcome installShortcutFacility() override { return Outcome::ok(); }
    Outcome registerShortcut(std::string_view accelerator) override {
        // Registration fails when the accelerator text matches a taken entry exactly. No
        // normalisation happens here, so tests list the canonical form.
        for (const std::string& taken : takenShortcuts) {
            if (accelerator == taken) {
                return Outcome::failed("the key combination is taken by another application");
            }
        }
        // This is recorded only on success, so a refused registration leaves the previously
        // registered accelerator in place.
        registeredShortcut = accelerator;
        return Outcome::ok();
    }
    void hideApplication() override { requests.push_back("hide application"); }
    void unhideApplication() override { requests.push_back("unhide application"); }
    Outcome openExternal(std::string_view url) override {
        requests.push_back("open " + std::string(url));
        // The URL is recorded even when openResult is a failure.
        return openResult;
    }
    void emitToPage(std::string_view event, const Json& payload) override {
        requests.push_back("emit " + std::string(event) + " " + payload.dump());
    }
    std::filesystem::path configFolder() const override { return config; }
    bool startsAtLogin() const override { return autostart; }
    Outcome setStartAtLogin(bool enabled) override {
        autostart = enabled;
        return Outcome::ok();
    }
    void log(std::string_view line) override { requests.push_back("log " + std::string(line)); }
};

} // namespace nubo::shell
