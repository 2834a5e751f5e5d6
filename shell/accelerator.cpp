/*
 * Turns accelerator text into an Accelerator and back. parseAccelerator splits on '+' and reads
 * every part but the last as a modifier and the last as the key. formatAccelerator writes the
 * fields in one fixed order. globalShortcutProblem parses the text, then refuses a letter or digit
 * held with no modifier except Shift.
 */
#include "accelerator.h"

#include <cctype>

namespace nubo::shell {

std::optional<Accelerator> parseAccelerator(std::string_view text) {
    Accelerator accelerator;
    while (!text.empty()) {
        std::size_t plus = text.find('+');
        std::string_view part = text.substr(0, plus);
        text = plus == std::string_view::npos ? std::string_view() : text.substr(plus + 1);
        bool last = plus == std::string_view::npos;
        // A doubled '+' gives an empty part and fails here: in "Ctrl++Q" the second part is empty.
        if (part.empty() || !accelerator.key.empty()) {
            return std::nullopt;
        }
        if (!last) {
            if (part == "CmdOrCtrl" || part == "CommandOrControl" || part == "Ctrl" || part == "Control") {
                accelerator.control = true;
            } else if (part == "Alt" || part == "Option") {
                accelerator.alt = true;
            } else if (part == "Shift") {
                accelerator.shift = true;
            } else if (part == "Super" || part == "Cmd" || part == "Command" || part == "Meta") {
                accelerator.super = true;
            } else {
                return std::nullopt;
            }
            continue;
        }
        // Single letters and digits are kept lower case, so "Alt+Q" and "Alt+q" parse to the same
        // key.
        if (part.size() == 1 && std::isalnum(static_cast<unsigned char>(part[0]))) {
            accelerator.key =
                std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(part[0]))));
        } else if (part.size() >= 2 && part.size() <= 3 && part[0] == 'F' &&
                   std::isdigit(static_cast<unsigned char>(part[1]))) {
            // Taken as typed when it is 'F', then a digit, two or three characters in all, as "F1"
            // or "F11".
            accelerator.key = std::string(part);
        } else {
            return std::nullopt;
        }
    }
    // A text ending in '+' ("Ctrl+") sets no key and fails here, and so does an empty text.
    if (accelerator.key.empty()) {
        return std::nullopt;
    }
    return accelerator;
}

} // namespace nubo::shell

namespace nubo::shell {

std::string formatAccelerator(const Accelerator& accelerator) {
    std::string text;
    // Modifiers always come out in this order, whatever order they were typed: "Shift+Control+q"
    // formats as "CmdOrCtrl+Shift+Q".
    text += accelerator.control ? "CmdOrCtrl+" : "";
    text += accelerator.alt ? "Alt+" : "";
    text += accelerator.shift ? "Shift+" : "";
    text += accelerator.super ? "Super+" : "";
    std::string key = accelerator.key;
    if (key.size() == 1) {
        key[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
    }
    return text + key;
}

std::optional<std::string> globalShortcutProblem(std::string_view text) {
    std::optional<Accelerator> accelerator = parseAccelerator(text);
    if (!accelerator) {
        return "cannot read the shortcut " + std::string(text);
    }
    // Only function keys are longer than one character, so length tells them apart. A function key
    // may stand alone.
    bool functionKey = accelerator->key.size() > 1;
    // Shift does not count: "Shift+A" gets the problem, while "Alt+A" and "F11" pass.
    if (!functionKey && !accelerator->control && !accelerator->alt && !accelerator->super) {
        return "a letter or digit needs Ctrl, Alt or Super with it";
    }
    return std::nullopt;
}

} // namespace nubo::shell
