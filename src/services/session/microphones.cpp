// Capture device labels for the transmit form and a session's start.
#include "services/session/microphones.h"

namespace tarvo {
namespace {

// Both lookups take a new device list through this one helper, from the caller's lister when it is
// set and from the system otherwise, and pass its error on.
Result<std::vector<CaptureDeviceEntry>> Enumerate(const CaptureDeviceLister& list) {
  if (list) return list();
  return ListCaptureDevices();
}

}  // namespace

Result<std::vector<std::string>> ListMicrophones(const CaptureDeviceLister& list) {
  auto devices = Enumerate(list);
  if (!devices) return Fail(devices.error());
  std::vector<std::string> labels;
  labels.reserve(devices->size());
  for (const CaptureDeviceEntry& d : *devices) labels.push_back(d.name);
  return labels;
}

Result<CaptureDeviceEntry> FindMicrophone(std::string_view label, const CaptureDeviceLister& list) {
  auto devices = Enumerate(list);
  if (!devices) return Fail(devices.error());
  for (CaptureDeviceEntry& d : *devices) {
    // The entry can be moved out because the list is local to this call. An empty label still
    // enumerates first, so an enumeration error comes before kNoSuchMicrophone.
    if (!label.empty() && d.name == label) return std::move(d);
  }
  return Fail(kNoSuchMicrophone, "no capture device is labelled \"" + std::string(label) + "\"");
}

}  // namespace tarvo
