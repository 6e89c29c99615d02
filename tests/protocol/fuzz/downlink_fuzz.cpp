// libFuzzer entry: both registries' ReadBody, the hello preamble reader
// and the session answer reader, over arbitrary peer bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarvo::fuzz::FuzzDecode(data, size);
  return 0;
}
