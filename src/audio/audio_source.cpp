// The shared end-of-data value.
#include "audio/audio_source.h"

namespace tarvo {

const Error& EndOfData() {
  static const Error kValue(kEndOfData, "end of audio data");
  return kValue;
}

}  // namespace tarvo
