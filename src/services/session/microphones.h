// The capture devices a transmit request can name: the interface lists
// their labels, and a session's start finds its device by label again
// (devices are enumerated afresh on every call, so one plugged in since
// the list was shown is found).
//
//   auto labels = ListMicrophones();             // ["Default capture device", ...]
//   auto device = FindMicrophone(request.micLabel);
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/capture_device.h"
#include "base/error.h"

namespace tarvo {

inline constexpr std::string_view kNoSuchMicrophone = "session.no_such_microphone";

// Enumerates the capture devices; the real one is ListCaptureDevices.
using CaptureDeviceLister = std::function<Result<std::vector<CaptureDeviceEntry>>()>;

// The labels in enumeration order, duplicates kept; the enumeration's
// error unchanged.
Result<std::vector<std::string>> ListMicrophones(const CaptureDeviceLister& list = {});

// The first device whose label equals `label` byte for byte (case and
// blanks count; an empty label never matches).
Result<CaptureDeviceEntry> FindMicrophone(std::string_view label, const CaptureDeviceLister& list = {});

}  // namespace tarvo
