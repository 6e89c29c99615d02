/*
 * Checks how capture devices are listed as labels and how a label is turned back into a device.
 * Both functions take the device lister as an argument, so the tests pass made-up lists or a
 * failing lister and need no audio hardware. Labels are the device names as they stand, duplicates
 * included, and a lister's error has to come through both functions.
 */
#include "services/session/microphones.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo {
namespace {

// The first name becomes the default entry, which has no device id; the others get a
// value-initialised one. The names are captured by copy because the parameter is gone by the time
// the lister runs, and each call builds a new list.
CaptureDeviceLister ListOf(std::vector<std::string> names) {
  return [names] {
    std::vector<CaptureDeviceEntry> list;
    for (std::size_t i = 0; i < names.size(); ++i) {
      list.push_back({names[i], i == 0 ? std::nullopt : std::optional<CaptureDeviceId>(CaptureDeviceId{}), i == 0});
    }
    return Result<std::vector<CaptureDeviceEntry>>(std::move(list));
  };
}

TEST(ListMicrophones, LabelsInOrderWithDuplicates) {
  auto labels = ListMicrophones(ListOf({"Default capture device", "USB Mic", "Line In", "USB Mic"}));
  ASSERT_TRUE(labels);
  EXPECT_EQ(*labels, (std::vector<std::string>{"Default capture device", "USB Mic", "Line In", "USB Mic"}));

  // The audio library always lists its default entry, so no devices is a
  // list of one.
  auto only_default = ListMicrophones(ListOf({"Default capture device"}));
  ASSERT_TRUE(only_default);
  EXPECT_EQ(only_default->size(), 1u);

  auto failing =
      ListMicrophones([] { return Result<std::vector<CaptureDeviceEntry>>(Fail(kCaptureLibraryFailed, "no audio")); });
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error(), Error(kCaptureLibraryFailed, "no audio"));
}

TEST(FindMicrophone, ExactLabelOnly) {
  auto list = ListOf({"Default capture device", "USB Mic", "Line In", "USB Mic"});
  // Letter case and surrounding blanks count, and an empty label is an error, not a request for
  // the default device.
  struct Case {
    const char* label;
    bool found;
  };
  for (const Case& c : {Case{"USB Mic", true}, Case{"Default capture device", true}, Case{"usb mic", false},
                        Case{"USB Mic ", false}, Case{" USB Mic", false}, Case{"", false}, Case{"Headset", false}}) {
    SCOPED_TRACE(c.label);
    auto d = FindMicrophone(c.label, list);
    if (c.found) {
      ASSERT_TRUE(d) << d.error().message;
      EXPECT_EQ(d->name, c.label);
    } else {
      ASSERT_FALSE(d);
      EXPECT_EQ(d.error().code, kNoSuchMicrophone);
    }
  }
  // The first of two devices with one name.
  auto first = FindMicrophone("USB Mic", list);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->isDefault);

  auto failing = FindMicrophone(
      "USB Mic", [] { return Result<std::vector<CaptureDeviceEntry>>(Fail(kCaptureLibraryFailed, "no audio")); });
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().code, kCaptureLibraryFailed);
}

}  // namespace
}  // namespace tarvo
