// tarvo: the desktop transmitter station.
//
// Builds the station's services, serves the embedded interface through the
// desktop kit (in a window when a display is present, else on a printed
// loopback address) and runs until the window closes or SIGINT/SIGTERM.
// Exit status 0 after a normal quit, 1 when the program cannot run.
#include <signal.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "app/events.h"
#include "app/station.h"
#include "kit/application.h"
#include "kit/window/gtk_window.h"

namespace {

// One line on stderr, prefixed with the local date and time.
void LogLine(const std::string& text) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  std::fprintf(stderr, "%s tarvo: %s\n", stamp, text.c_str());
}

}  // namespace

int main() {
  using namespace tarvo;
  // A peer that goes away mid-write must give that write an error, never
  // end the process; this holds before any service opens a socket.
  ::signal(SIGPIPE, SIG_IGN);

  auto address = app::AccountAddressFromEnvironment();
  if (!address) {
    LogLine(address.error().message);
    return 1;
  }
  auto station = app::Station::Build({.account_address = *address});

  kit::Application application(app::StationAppOptions());
  if (auto st = app::RegisterEvents(application); !st) {
    LogLine(st.error().message);
    return 1;
  }
  if (auto st = station->Bind(application.Bindings()); !st) {
    LogLine(st.error().message);
    return 1;
  }
  station->ConnectEvents([&application](std::string_view name, const Json& data) {
    // Only a name that was never registered fails, which the event table
    // rules out; a page that misses an event asks again on its own.
    IgnoreError(application.Emit(name, data), "every event name is registered at start-up");
  });
  application.SetWindow(app::StationWindowOptions());
  if (kit::WindowWanted()) {
    if (auto host = kit::OpenGtkWindowHost()) application.SetWindowHost(std::move(*host));
  }
  application.OnShutdown([&station] { station->Shutdown(); });

  Status run = application.Run();
  // The services go first: a session task still ending sends its last
  // events through the application, which must outlive it.
  station.reset();
  if (!run) {
    LogLine(run.error().message);
    return 1;
  }
  return 0;
}
