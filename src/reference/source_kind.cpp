// Source kinds and the component-format builder.
#include "reference/source_kind.h"

#include <array>

#include "base/number.h"

namespace tarvo {
namespace {

constexpr std::array<std::string_view, 5> kNames{"PIPEWIRE", "MICROPHONE", "WHITE_NOISE", "AUDIO_STREAM",
                                                 "GNU_RADIO_IQ"};

}  // namespace

const SourceKind SourceKind::PIPEWIRE{"PIPEWIRE"};
const SourceKind SourceKind::MICROPHONE{"MICROPHONE"};
const SourceKind SourceKind::WHITE_NOISE{"WHITE_NOISE"};
const SourceKind SourceKind::AUDIO_STREAM{"AUDIO_STREAM"};
const SourceKind SourceKind::GNU_RADIO_IQ{"GNU_RADIO_IQ"};

bool SourceKind::IsGenerated() const { return Text() == "WHITE_NOISE"; }
bool SourceKind::UsesToneControl() const { return Text() == "GNU_RADIO_IQ"; }

std::pair<SourceKind, bool> ParseSourceKind(std::string_view text) {
  for (std::string_view name : kNames)
    if (name == text) return {SourceKind(text), true};
  return {SourceKind(), false};
}

std::span<const SourceKind> AllSourceKinds() {
  static const std::array<SourceKind, 5> kAll{SourceKind(kNames[0]), SourceKind(kNames[1]), SourceKind(kNames[2]),
                                              SourceKind(kNames[3]), SourceKind(kNames[4])};
  return kAll;
}

Result<ComponentFormat> ValidateComponentFormat(int64_t first_count, float scale, int64_t second_count,
                                                int64_t encoding) {
  if (first_count <= 0) return Fail(kComponentFirstCount, "component format: first count must be positive");
  if (!IsFiniteNonNegative(scale))
    return Fail(kComponentScale, "component format: scale must be a finite number, 0 or more");
  if (second_count <= 0) return Fail(kComponentSecondCount, "component format: second count must be positive");
  if (encoding != 0 && encoding != 1) return Fail(kComponentEncoding, "component format: encoding must be 0 or 1");
  return ComponentFormat{first_count, scale, second_count, encoding};
}

}  // namespace tarvo
