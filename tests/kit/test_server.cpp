// kit_test_server: the kit serving the test page and the test service, in
// the no-window mode, for the browser tests and the signal tests.
//
//   kit_test_server               the test page
//   kit_test_server --interface   the program's own built interface
//   kit_test_server --usual ADDR  the test page, on ADDR or else a free port
//                                 (as the program's usual address)
//
// Prints the kit's one line "tarvo: interface at http://...", serves until
// SIGINT or SIGTERM, and prints "kit_test_server: shutdown hook" each time
// the shutdown hook runs (once) before it exits.
#include <cstdio>
#include <cstring>

#include "kit/test_service.h"
#include "kit/web_assets.h"

int main(int argc, char** argv) {
  using namespace tarvo;
  bool interface = argc > 1 && std::strcmp(argv[1], "--interface") == 0;
  const char* usual = argc > 2 && std::strcmp(argv[1], "--usual") == 0 ? argv[2] : nullptr;
  kit_test::TestService service;
  kit::AppOptions options = kit_test::TestAppOptions(service);
  if (interface) {
    options.assets = WebAssets();
    options.methods = {};
  }
  const char* listen = std::getenv("TARVO_LISTEN");
  if (listen != nullptr && *listen != '\0') options.listen = listen;
  if (usual != nullptr) {
    options.listen.clear();
    options.default_listen = usual;
  }
  kit::Application app(std::move(options));
  if (auto st = kit_test::BindTestService(app, service); !st) {
    std::fprintf(stderr, "kit_test_server: %s\n", st.error().message.c_str());
    return 1;
  }
  app.OnShutdown([] {
    std::printf("kit_test_server: shutdown hook\n");
    std::fflush(stdout);
  });
  if (auto st = app.Run(); !st) {
    std::fprintf(stderr, "kit_test_server: %s\n", st.error().message.c_str());
    return 1;
  }
  return 0;
}
