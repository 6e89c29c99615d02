// The desktop window: a GTK 3 window holding a WebKitGTK view of the
// interface, and GTK's own file chooser.
//
// Kept apart from the kit so that the bridge, its tests and the no-window
// mode never need the display libraries; only the program links this.
//
//   kit::Application app(...);
//   if (kit::WindowWanted()) {
//     if (auto host = kit::OpenGtkWindowHost()) app.SetWindowHost(std::move(*host));
//   }
//   app.Run();   // the window's loop runs on this (the main) thread
//
// The host's run opens the window over the given address and turns the
// main loop until the window is closed or quit is called; quit and
// open_dialog may be called from any thread (the dialog is shown on the
// window's thread and the caller waits for the user's answer). A dialog
// still open when the window goes away answers as cancelled.
#pragma once

#include <string_view>

#include "base/error.h"
#include "kit/application.h"

namespace tarvo::kit {

inline constexpr std::string_view kErrNoDisplay = "kit.window.no_display";

// Initialises GTK on the calling thread, which must be the one that later
// calls Application::Run. Fails when no display can be opened.
Result<WindowHost> OpenGtkWindowHost();

}  // namespace tarvo::kit
