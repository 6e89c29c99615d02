// PortAudio as the device layer of capture sources.
//
// PortAudio neither converts channels nor (for hardware devices) the rate:
// a stream is opened with up to two channels of what the device offers,
// at the asked rate when the device supports it and at the device's own
// rate otherwise. ALSA's and JACK's error printers are silenced, since
// on a machine without sound cards they fill the error output on every
// scan. Starting and ending the library, and opening and closing streams,
// take one process-wide lock: PortAudio is not safe to enter there from
// two threads.
#pragma once

#include "audio/capture_backend.h"

namespace tarvo {

// The one PortAudio device layer of the process.
CaptureBackend& PortAudioBackend();

}  // namespace tarvo
