// libFuzzer: any text reads as an `extension.properties` without a crash,
// a refusal always names its fault, and a manifest that reads is one the
// program may write: its Serialize() text reads back as the same manifest
// and writes the same text again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "packages/manifest_file.h"

namespace {

[[noreturn]] void Broken(const char* what, std::string_view detail) {
  std::fprintf(stderr, "fuzz invariant broken: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto manifest = tarvo::ParseManifest(text);
  if (!manifest) {
    if (manifest.error().code.empty() || manifest.error().message.empty())
      Broken("a refusal without a code or message", text);
    return 0;
  }
  const std::string written = manifest->Serialize();
  auto back = tarvo::ParseManifest(written);
  if (!back) Broken("a manifest that read does not read back from its own text", written + "\n" + back.error().message);
  if (!(*back == *manifest)) Broken("a manifest reads back otherwise", written);
  if (back->Serialize() != written) Broken("a manifest writes otherwise the second time", written);
  return 0;
}
