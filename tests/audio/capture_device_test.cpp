// Capture sources driven through a fake device layer with crafted periods.
#include "audio/capture_device.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarvo {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Shared by the fake backend, its streams and the tests. A test scripts devices, errors, rate and
// channels here before opening, and the fakes write back what they were asked to do. The fakes
// hold it by reference and a stream still writes to it while being destroyed, so it has to outlive
// them.
struct FakeState {
  std::vector<CaptureDeviceId> devices;
  std::optional<Error> enumerateError;
  std::optional<Error> startError;
  int reportedRate = 0;  // 0: the asked rate
  int channels = 2;
  int opens = 0;
  std::optional<CaptureDeviceId> openedDevice;
  int openedRate = 0;
  // The handler given to the latest Open. Destroying a stream empties it again.
  CaptureHandler handler;
  bool started = false;
  int destroyed = 0;
};

class FakeStream final : public CaptureStream {
 public:
  FakeStream(FakeState& s, int rate) : s_(s), rate_(rate) {}
  ~FakeStream() override {
    ++s_.destroyed;
    // With the handler gone, a later Deliver stops at its assertion instead of calling into a
    // source that no longer has a device.
    s_.handler = nullptr;
  }
  Status Start() override {
    if (s_.startError) return std::unexpected(*s_.startError);
    s_.started = true;
    return {};
  }
  int SampleRate() const override { return rate_; }
  // Read from the state at each call, while the rate is fixed at construction, so a test sets the
  // channel count before it opens.
  int Channels() const override { return s_.channels; }

 private:
  FakeState& s_;
  int rate_;
};

class FakeBackend final : public CaptureBackend {
 public:
  explicit FakeBackend(FakeState& s) : s_(s) {}
  Result<std::vector<CaptureDeviceId>> Enumerate() override {
    if (s_.enumerateError) return std::unexpected(*s_.enumerateError);
    return s_.devices;
  }
  Result<std::unique_ptr<CaptureStream>> Open(const std::optional<CaptureDeviceId>& device, int sample_rate,
                                              CaptureHandler handler) override {
    // Counted before anything else, so a count of 0 proves that the caller was refused without
    // reaching the device layer.
    ++s_.opens;
    s_.openedDevice = device;
    s_.openedRate = sample_rate;
    s_.handler = std::move(handler);
    // With reportedRate 0 the stream echoes the asked rate; with 44100 set, a request for 48000
    // yields a stream that says 44100.
    return std::make_unique<FakeStream>(s_, s_.reportedRate != 0 ? s_.reportedRate : sample_rate);
  }

 private:
  FakeState& s_;
};

class CaptureDeviceTest : public ::testing::Test {
 protected:
  std::unique_ptr<MicrophoneSource> Open(int rate = 48000, ChannelChoice choice = ChannelChoice::Mix,
                                         const CaptureDeviceEntry& entry = {"Default", std::nullopt, true}) {
    auto mic = OpenMicrophone(entry, rate, choice, backend);
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // Callers get nullptr on failure and must check it themselves.
    EXPECT_TRUE(mic) << mic.error().message;
    return mic ? std::move(*mic) : nullptr;
  }
  // One period as the library would hand it over.
  void Deliver(const std::vector<float>& interleaved, unsigned long frames) {
    // A failed ASSERT leaves only this helper, not the test. The handler runs on the calling
    // thread, so it has finished with the period when Deliver returns.
    ASSERT_TRUE(state.handler);
    state.handler(interleaved, frames);
  }
  void Deliver(const std::vector<float>& interleaved) {
    // Derives the frame count from the scripted channels: four floats at 2 channels are 2 frames.
    // Tests that need a wrong count use the other overload.
    Deliver(interleaved, interleaved.size() / static_cast<std::size_t>(state.channels));
  }

  FakeState state;
  FakeBackend backend{state};
};

TEST(SampleRing, DropsTheOldestAndPopsAcrossTheWrap) {
  SampleRing ring(5);
  // Seven pushes into five slots push out 1 and 2, so the ring holds 3 to 7.
  for (float v : {1.f, 2.f, 3.f, 4.f, 5.f, 6.f, 7.f}) ring.Push(v);
  EXPECT_EQ(ring.Size(), 5u);
  std::vector<float> two(2);
  EXPECT_EQ(ring.Pop(two), 2u);
  EXPECT_THAT(two, ElementsAre(3.f, 4.f));
  for (float v : {8.f, 9.f, 10.f}) ring.Push(v);  // wraps; drops 5
  // Larger than the content on purpose: Pop has to report 5, and only those five slots are
  // compared.
  std::vector<float> all(9, 0.f);
  EXPECT_EQ(ring.Pop(all), 5u);
  EXPECT_THAT(std::span(all).first(5), ElementsAre(6.f, 7.f, 8.f, 9.f, 10.f));
  EXPECT_EQ(ring.Pop(all), 0u);

  // Growing keeps the order of a wrapped ring.
  SampleRing big(10000);
  // 4000 pushed less 3000 popped leaves 1000; 5000 more make 6000 values that start at 3000.
  std::vector<float> out(3000);
  for (int k = 0; k < 4000; ++k) big.Push(static_cast<float>(k));
  EXPECT_EQ(big.Pop(out), 3000u);
  for (int k = 4000; k < 9000; ++k) big.Push(static_cast<float>(k));
  std::vector<float> rest(6000);
  ASSERT_EQ(big.Pop(rest), 6000u);
  for (int k = 0; k < 6000; ++k) ASSERT_EQ(rest[static_cast<std::size_t>(k)], static_cast<float>(3000 + k));
}

TEST_F(CaptureDeviceTest, ListStartsWithTheDefaultAndTrimsNames) {
  // The empty name and the one made only of blanks, including a no-break space, must vanish. The
  // three "Line In" devices must all stay, so five entries remain with the default.
  state.devices = {{"ALSA", "  USB Mic  ", 0}, {"ALSA", "", 0},        {"ALSA", " \t\u00A0", 0},
                   {"JACK", "Line In", 0},     {"ALSA", "Line In", 0}, {"ALSA", "Line In", 1}};
  auto list = ListCaptureDevices(backend);
  ASSERT_TRUE(list) << list.error().message;
  std::vector<std::string> names;
  for (const auto& e : *list) names.push_back(e.String());
  EXPECT_THAT(names, ElementsAre(std::string(kDefaultCaptureLabel), "USB Mic", "Line In", "Line In", "Line In"));
  EXPECT_TRUE((*list)[0].isDefault);
  EXPECT_FALSE((*list)[0].deviceId);
  EXPECT_FALSE((*list)[1].isDefault);
  ASSERT_TRUE((*list)[1].deviceId);
  EXPECT_EQ((*list)[1].deviceId->name, "  USB Mic  ");  // the identity keeps the library's name
  // Same backend and same name: only the ordinal tells this device from the one before it.
  EXPECT_EQ((*list)[4].deviceId->ordinal, 1);

  state.devices.clear();
  list = ListCaptureDevices(backend);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 1u);

  // A failed enumeration must come back as an error, unlike the empty device list above, which
  // still yields the default entry.
  state.enumerateError = Error(kCaptureLibraryFailed, "capture devices: cannot list the devices: boom");
  list = ListCaptureDevices(backend);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().code, kCaptureLibraryFailed);
}

TEST_F(CaptureDeviceTest, RateIsCheckedBeforeTheLibrary) {
  struct Case {
    int asked;
    int opened;  // 0: refused
  };
  // 0 selects 48000. 8000 and 384000 are the accepted ends of the range, and 7999 and 384001 lie
  // just outside it.
  for (Case c :
       {Case{0, 48000}, Case{8000, 8000}, Case{384000, 384000}, Case{7999, 0}, Case{384001, 0}, Case{-48000, 0}}) {
    // The count carries over between cases, so without this reset the refused rates would see the
    // opens of the accepted ones.
    state.opens = 0;
    auto mic = OpenMicrophone({"Default", std::nullopt, true}, c.asked, ChannelChoice::Mix, backend);
    if (c.opened == 0) {
      ASSERT_FALSE(mic) << c.asked;
      EXPECT_EQ(mic.error().code, kCaptureBadRate);
      EXPECT_THAT(mic.error().message, HasSubstr(std::to_string(c.asked)));
      EXPECT_EQ(state.opens, 0);
    } else {
      ASSERT_TRUE(mic) << c.asked;
      EXPECT_EQ(state.openedRate, c.opened);
      EXPECT_EQ((*mic)->SampleRate(), c.opened);
      EXPECT_TRUE(state.started);
    }
  }
}

TEST_F(CaptureDeviceTest, OpensTheEntrysDeviceAndReportsTheDevicesRate) {
  const CaptureDeviceEntry usb{"USB Mic", CaptureDeviceId{"ALSA", "USB Mic", 0}, false};
  state.reportedRate = 44100;
  auto mic = Open(48000, ChannelChoice::Mix, usb);
  ASSERT_TRUE(mic);
  ASSERT_TRUE(state.openedDevice);
  EXPECT_EQ(*state.openedDevice, *usb.deviceId);
  EXPECT_EQ(mic->SampleRate(), 44100);

  // The first microphone is still open here; the state shows only the latest Open, which carried
  // no device id.
  auto def = Open();
  ASSERT_TRUE(def);
  EXPECT_FALSE(state.openedDevice);  // the system's default device
}

TEST_F(CaptureDeviceTest, PeriodsBecomeMono) {
  const float nan = std::nanf("");
  struct Case {
    const char* name;
    int channels;
    ChannelChoice choice;
    std::vector<float> period;
    std::vector<float> want;
  };
  // Clamping comes before averaging: 2.0 becomes 1.0, and (1.0 - 0.5) / 2 = 0.25, where averaging
  // first would give 0.75. A NaN counts as 0 but still takes part in the mean, so NaN and 0.5 give
  // 0.25.
  const std::vector<Case> cases = {
      {"stereo_mean_of_clamped", 2, ChannelChoice::Mix, {2.0f, -0.5f, 0.5f, 0.25f}, {0.25f, 0.375f}},
      {"stereo_first_only", 2, ChannelChoice::FirstOnly, {2.0f, -0.5f, -3.0f, 1.0f}, {1.0f, -1.0f}},
      {"nan_counts_as_zero", 2, ChannelChoice::Mix, {nan, 0.5f, 0.5f, nan}, {0.25f, 0.25f}},
      {"mono_device", 1, ChannelChoice::Mix, {0.1f, nan, -7.0f}, {0.1f, 0.0f, -1.0f}},
      {"third_channel_ignored", 3, ChannelChoice::Mix, {0.5f, 0.5f, -1.0f}, {0.5f}},
  };
  for (const Case& c : cases) {
    state.channels = c.channels;
    auto mic = Open(48000, c.choice);
    ASSERT_TRUE(mic) << c.name;
    Deliver(c.period);
    // Exactly as long as the expected output, because Read waits until its buffer is full.
    std::vector<float> got(c.want.size());
    auto n = mic->Read(got);
    ASSERT_TRUE(n) << c.name;
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST_F(CaptureDeviceTest, ShortBufferYieldsOnlyItsWholeFrames) {
  auto mic = Open();
  ASSERT_TRUE(mic);
  Deliver({0.5f, 0.5f, 0.25f, 0.25f, 0.125f}, 4);  // says 4 frames, holds 2.5
  Deliver({}, 16);                                 // no buffer at all
  // Two samples are queued for a buffer of eight. Closing first lets Read return the two instead
  // of waiting for more.
  ASSERT_TRUE(mic->Close());
  std::vector<float> got(8);
  auto n = mic->Read(got);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 2u);
  EXPECT_EQ(got[1], 0.25f);
}

TEST_F(CaptureDeviceTest, QueueKeepsTheNewestThirtySeconds) {
  state.channels = 1;
  auto mic = Open(48000);
  ASSERT_TRUE(mic);
  // 31 seconds in 10 ms periods, each sample its own index (exact in float).
  constexpr std::size_t kTotal = 48000 * 31;
  std::vector<float> period(480);
  for (std::size_t at = 0; at < kTotal; at += period.size()) {
    // The divisor is 2 to the 21st, above the largest index 1487999, so each value stays below 1
    // and is not clamped, and the division is exact.
    for (std::size_t k = 0; k < period.size(); ++k) period[k] = static_cast<float>(at + k) / 2097152.0f;
    Deliver(period);
  }
  // 1488000 samples went in and 1440000 fit, so the oldest one kept has index 48000.
  std::vector<float> all(48000 * 30);
  auto n = mic->Read(all);
  ASSERT_TRUE(n);
  ASSERT_EQ(*n, all.size());
  EXPECT_EQ(all.front(), 48000.0f / 2097152.0f);
  EXPECT_EQ(all.back(), static_cast<float>(kTotal - 1) / 2097152.0f);
  // Strictly rising values rule out repeated or reordered samples between the two ends.
  for (std::size_t k = 1; k < all.size(); ++k) ASSERT_LT(all[k - 1], all[k]) << k;
}

TEST_F(CaptureDeviceTest, ReadWaitsUntilFullAndCloseReleasesIt) {
  state.channels = 1;
  auto mic = Open();
  ASSERT_TRUE(mic);
  Deliver(std::vector<float>(1000, 0.5f));
  std::vector<float> block(1024);
  std::atomic<bool> done{false};
  // Written by the reader threads and looked at only after join; while a thread runs, the test
  // polls just the atomic flag.
  Result<std::size_t> n = 0;
  std::thread reader([&] {
    n = mic->Read(block);
    done = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(done.load());  // 1000 queued, 1024 asked
  // Now 1030 are queued. The read takes 1024, so its last slot holds one of the new 0.25 samples.
  Deliver(std::vector<float>(30, 0.25f));
  reader.join();
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1024u);
  EXPECT_EQ(block[1023], 0.25f);

  // 6 are left; Close releases a waiting read with what is queued.
  done = false;
  std::thread second([&] {
    n = mic->Read(block);
    done = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(done.load());
  ASSERT_TRUE(mic->Close());
  second.join();
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 6u);
  // The microphone object is still alive, so it was Close that released the stream, not a
  // destructor.
  EXPECT_EQ(state.destroyed, 1);

  auto after = mic->Read(block);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().code, kCaptureNoSamples);
  ASSERT_TRUE(mic->Close());  // a second Close changes nothing
  EXPECT_EQ(state.destroyed, 1);
}

TEST_F(CaptureDeviceTest, SamplesAfterCloseAreDiscarded) {
  auto mic = Open();
  ASSERT_TRUE(mic);
  // A copy, because closing destroys the fake stream, which empties state.handler.
  CaptureHandler late = state.handler;  // a call the library was already making
  ASSERT_TRUE(mic->Close());
  late(std::vector<float>{0.5f, 0.5f}, 1);
  std::vector<float> block(1);
  // Had the late frame been queued, this read would succeed with one sample.
  EXPECT_FALSE(mic->Read(block));
}

TEST_F(CaptureDeviceTest, EmptyReadIsAnErrorOnlyWhenNothingIsQueued) {
  auto mic = Open();
  ASSERT_TRUE(mic);
  // An empty buffer is already full, so this must return at once rather than wait for samples.
  auto n = mic->Read({});
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().code, kCaptureNoSamples);
  Deliver({0.5f, 0.5f});
  n = mic->Read({});
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
}

TEST_F(CaptureDeviceTest, FailedStartReleasesTheDevice) {
  state.startError = Error(kCaptureStartFailed, "capture device: cannot start capturing: busy");
  // Called directly, since the fixture's Open would record the expected failure as a test failure.
  auto mic = OpenMicrophone({"Default", std::nullopt, true}, 48000, ChannelChoice::Mix, backend);
  ASSERT_FALSE(mic);
  EXPECT_EQ(mic.error().code, kCaptureStartFailed);
  // The backend had already handed over the stream when Start failed, so the opener has to destroy
  // it, and only once.
  EXPECT_EQ(state.destroyed, 1);
}

}  // namespace
}  // namespace tarvo
