#pragma once

// The application's own process draws nothing with OpenGL: WebKit draws the page on the CPU in its web
// process, and the window shows the picture. Yet GDK probes GLX when it opens the display, and WebKit's
// application side opens an EGL display when it starts its web process; each loads the Mesa driver and
// LLVM with it, about 25 MiB of this process. Both are kept out of this process only: WebKit's web
// process, which needs EGL even when it draws on the CPU, starts with the environment the user gave.

namespace nubo::shell {

class GlKeptOut {
public:
    /// Before GTK opens the display.
    GlKeptOut();
    /// Once GTK is initialised and before any other process starts: the environment as the user gave it.
    void restoreEnvironment();

private:
    bool setGdkGl_ = false;
};

} // namespace nubo::shell
