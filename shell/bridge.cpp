/*
 * Carries messages between the page and the shell. bridgeScript builds the script injected into
 * the page, whose invoke posts JSON {cmd, args} to the nubo message handler. Bridge::call answers
 * such a message: it checks the origin, parses the JSON and checks the name against ALLOWED. run
 * then dispatches the command to settings, the opener, deep links, app facts or the main window.
 * Every answer is a BridgeResult holding either a JSON value or an error text.
 */
#include "bridge.h"

#include "window_ops.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace nubo::shell {

namespace {

// The only commands a page may issue: call refuses any other name before run sees it. Adding an
// entry means raising the count; with fewer entries than the count, the rest would be empty names.
constexpr std::array<std::string_view, 17> ALLOWED{
    "window.unminimize",     "window.show",       "window.set_focus",
    "window.is_visible",     "window.is_focused", "window.is_minimized",
    "window.is_fullscreen",  "window.title",      "opener.open_url",
    "deep_link.get_current", "app.name",          "app.version",
    "app.identifier",        "shortcut.get",      "shortcut.set",
    "autostart.get",         "autostart.set",
};

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

std::span<const std::string_view> allowedCommands() {
    return ALLOWED;
}

// Only web, mail and phone links are opened. A "file:" or "javascript:" URL is refused.
bool isAllowedExternalUrl(std::string_view url) {
    return startsWithNoCase(url, "http://") || startsWithNoCase(url, "https://") ||
           startsWithNoCase(url, "mailto:") || startsWithNoCase(url, "tel:");
}

BridgeResult Bridge::call(std::string_view message, PageOrigin origin) {
    // A page from anywhere else (a link followed out of the interface) gets no shell access at all.
    if (origin != PageOrigin::Own) {
        return {std::nullopt, "the shell answers only its own pages"};
    }
    JsonParseResult parsed = parseJson(message);
    // Text that is not JSON, or JSON other than an object such as an array, is refused.
    if (!parsed || !parsed.value->isObject()) {
        return {std::nullopt, "malformed bridge message"};
    }
    const Json* command = parsed.value->find("cmd");
    if (!command || !command->isString()) {
        return {std::nullopt, "bridge message without a command"};
    }
    const std::string& name = command->asString();
    if (std::find(ALLOWED.begin(), ALLOWED.end(), name) == ALLOWED.end()) {
        return {std::nullopt, "command " + name + " not allowed"};
    }
    const Json* args = parsed.value->find("args");
    // Missing or non-object args become one shared empty object, so handlers look up fields
    // without a null check.
    static const Json NO_ARGS = Json::object();
    return run(name, args && args->isObject() ? *args : NO_ARGS);
}

// The same shape answers shortcut.get and a successful shortcut.set, so the panel sees the state
// after a change.
Json Bridge::shortcutState() const {
    Json state = Json::object();
    state.set("accelerator", shortcut_.accelerator());
    state.set("active", shortcut_.active());
    state.set("problem", shortcut_.problem());
    return state;
}

// The user's desktop settings that the settings panel shows and changes.
BridgeResult Bridge::runSetting(std::string_view command, const Json& args) {
    if (command == "shortcut.get") {
        return {shortcutState(), {}};
    }
    if (command == "shortcut.set") {
        const Json* accelerator = args.find("accelerator");
        if (!accelerator || !accelerator->isString()) {
            return {std::nullopt, "shortcut.set needs an accelerator"};
        }
        // The error text from the change goes back to the page unaltered.
        if (Outcome status = shortcut_.change(accelerator->asString()); !status) {
            return {std::nullopt, status.error};
        }
        return {shortcutState(), {}};
    }
    if (command == "autostart.get") {
        return {Json(platform_.startsAtLogin()), {}};
    }
    if (command == "autostart.set") {
        const Json* enabled = args.find("enabled");
        if (!enabled || !enabled->isBool()) {
            return {std::nullopt, "autostart.set needs enabled"};
        }
        if (Outcome status = platform_.setStartAtLogin(enabled->asBool()); !status) {
            return {std::nullopt, status.error};
        }
        // The platform is read again after setting, so the page gets the state the platform
        // reports, not just the value it asked for.
        return {Json(platform_.startsAtLogin()), {}};
    }
    return {std::nullopt, "unknown command " + std::string(command)};
}

BridgeResult Bridge::run(std::string_view command, const Json& args) {
    // Routed by prefix. ALLOWED has already limited which names can reach this point.
    if (command.starts_with("shortcut.") || command.starts_with("autostart.")) {
        return runSetting(command, args);
    }
    if (command == "opener.open_url") {
        const Json* url = args.find("url");
        if (!url || !url->isString()) {
            return {std::nullopt, "open_url needs a url"};
        }
        if (!isAllowedExternalUrl(url->asString())) {
            return {std::nullopt, "URL not allowed to be opened: " + url->asString()};
        }
        if (Outcome status = platform_.openExternal(url->asString()); !status) {
            return {std::nullopt, status.error};
        }
        // Commands that only act answer a null JSON value.
        return {Json(), {}};
    }
    if (command == "deep_link.get_current") {
        // No links answer null, not an empty array.
        if (currentDeepLinks_.empty()) {
            return {Json(), {}};
        }
        Json list = Json::array();
        for (const std::string& link : currentDeepLinks_) {
            list.push(link);
        }
        return {list, {}};
    }
    if (command == "app.name") {
        return {Json(APP_NAME), {}};
    }
    if (command == "app.version") {
        return {Json(APP_VERSION), {}};
    }
    if (command == "app.identifier") {
        return {Json(APP_ID), {}};
    }
    // The remaining commands all concern the page's own window.
    Window* window = platform_.findWindow(MAIN_WINDOW);
    // Every window command needs the main window, and without it each fails with the same error.
    if (!window) {
        return {std::nullopt, "window not found"};
    }
    if (command == "window.unminimize") {
        window->unminimize();
    } else if (command == "window.show") {
        window->show();
    } else if (command == "window.set_focus") {
        window->focus();
    } else if (command == "window.is_visible") {
        return {Json(window->isVisible()), {}};
    } else if (command == "window.is_focused") {
        return {Json(window->isFocused()), {}};
    } else if (command == "window.is_minimized") {
        return {Json(window->isMinimized()), {}};
    } else if (command == "window.is_fullscreen") {
        return {Json(window->isFullscreen()), {}};
    } else if (command == "window.title") {
        return {Json(window->title()), {}};
    } else {
        return {std::nullopt, "unknown command " + std::string(command)};
    }
    // The four window actions that succeed answer null.
    return {Json(), {}};
}

// The constants are JSON strings in the order of the script function's five parameters: scheme,
// server, event name, web origin, local login. The script is an immediately invoked function
// called with them.
std::string bridgeScript(const Settings& settings) {
    std::string constants;
    appendJsonString(constants, PAGE_SCHEME);
    constants += ", ";
    appendJsonString(constants, settings.server.text());
    constants += ", ";
    appendJsonString(constants, DEEP_LINK_EVENT);
    constants += ", ";
    appendJsonString(constants, settings.webOrigin.text());
    // For any server that is not loopback the login is an empty string, which the script's "if
    // (localLogin)" treats as absent, leaving it out of __NUBO_CONFIG__. The script returns at
    // once when __NUBO__ already exists, so running it twice defines nothing new. invoke turns an
    // undefined, null or empty reply into null and parses any other reply as JSON.
    constants += ", ";
    // Only a server on this machine may sign its user in by name.
    appendJsonString(constants, isLoopback(settings.server) ? settings.localLogin : "");
    // Frozen and non-writable so page code cannot swap the object other modules rely on.
    return R"JS((function (scheme, serverUrl, deepLinkEvent, webOrigin, localLogin) {
  "use strict";
  if (window.__NUBO__) return;
  var handler = window.webkit.messageHandlers.nubo;
  var listeners = new Map();
  function invoke(cmd, args) {
    return handler.postMessage(JSON.stringify({ cmd: cmd, args: args || {} })).then(
      function (reply) { return reply === undefined || reply === null || reply === "" ? null : JSON.parse(reply); },
      function (error) { throw error instanceof Error ? error : new Error(String(error)); });
  }
  function listen(event, callback) {
    var set = listeners.get(event);
    if (!set) { set = new Set(); listeners.set(event, set); }
    var entry = function (payload) { callback({ event: event, payload: payload }); };
    set.add(entry);
    return Promise.resolve(function () { set.delete(entry); });
  }
  function dispatch(event, payload) {
    var set = listeners.get(event);
    if (!set) return;
    Array.from(set).forEach(function (entry) {
      try { entry(payload); } catch (error) { console.error(error); }
    });
  }
  // The interface's run-time settings: it follows the server this launch was pointed at.
  var config = { server: serverUrl, webOrigin: webOrigin };
  if (localLogin) config.localLogin = localLogin;
  Object.defineProperty(window, "__NUBO_CONFIG__", { value: Object.freeze(config) });
  Object.defineProperty(window, "__NUBO__", {
    value: Object.freeze({
      isDesktop: true, platform: "linux", scheme: scheme, serverUrl: serverUrl, titleBarInset: 0,
      deepLinkEvent: deepLinkEvent, invoke: invoke, listen: listen, __dispatch: dispatch
    })
  });
}))JS" + std::string("(") +
           constants + ");";
}

} // namespace nubo::shell
