// The MP3 decoder's sizing, for the tests of a stream whose length is
// unknown or wrong.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "audio/audio_file.h"

namespace tarvo {

// Where the MP3 decoder's first guess at the stream's length (in frames)
// comes from: a scan of every frame header, or a length given outright
// (none: unknown). The result is reserved at that length, so a wrong guess
// costs memory, never samples.
struct Mp3Sizing {
  bool scan = true;
  std::optional<std::size_t> length;
};

// LoadAudioFile for an MP3 file, with the scan's length replaced by
// `length`.
Result<MemoryAudioSource> LoadMp3ForTesting(const std::string& path, ChannelChoice channels,
                                            std::optional<std::size_t> length);

}  // namespace tarvo
