// The fixture of the run tests: an engine over a fake clock, fake links,
// a recording log and a file loader that hands out memory sources.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "audio/audio_file.h"
#include "engine/run_machinery.h"
#include "engine/transmit_engine.h"
#include "support/engine_fakes.h"

namespace tarvo::test {

struct EngineFixture : ::testing::Test {
  FakeClock clock;
  FakeLinks links{&clock};
  RecordingLog log;
  std::atomic<int> loads{0};
  std::size_t file_samples = 5000;
  int file_rate = 48000;
  std::unique_ptr<TransmitEngine> engine;
  std::vector<ChannelChoice>* channels_seen = nullptr;  // set before a run starts

  void SetUp() override { Make(); }
  void Make(EngineDeps extra = {}) {
    EngineDeps deps = std::move(extra);
    deps.new_link = links.Factory();
    deps.clock = &clock;
    if (!deps.load_audio_file) {
      deps.load_audio_file = [this](const std::string&,
                                    ChannelChoice channels) -> Result<std::unique_ptr<AudioSource>> {
        ++loads;
        if (channels_seen) channels_seen->push_back(channels);
        return std::make_unique<MemoryAudioSource>(file_rate, std::vector<float>(file_samples, 0.25f));
      };
    }
    engine = std::make_unique<TransmitEngine>(log.Sink(), std::move(deps));
  }
  RunMachinery& Runs() { return engine->MachineryForTesting(); }
  void TearDown() override {
    engine.reset();
    EXPECT_TRUE(log.Find(LogLevel::Error, "").empty() || expect_errors)
        << "unexpected error record: " << log.Find(LogLevel::Error, "")[0].message;
  }
  bool expect_errors = false;
};

}  // namespace tarvo::test
