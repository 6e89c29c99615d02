// The pump of a Lua modulation run and its three paths.
#include "engine/modulation_pump.h"

#include <algorithm>
#include <cmath>

namespace tarvo {

int64_t ModulationRate(int64_t definition_rate, int64_t config_rate) {
  if (definition_rate > 0) return definition_rate;
  if (config_rate > 0) return config_rate;
  return kDefaultModulationRate;
}

int64_t IqChunkPairs(int64_t rate) {
  if (rate <= 0) rate = 1;
  return std::clamp<int64_t>(rate / 50, kMinIqChunkPairs, kMaxIqChunkPairs);
}

ModulationPump::ModulationPump(AudioSource* source, bool resample_audio, int64_t rate, int64_t chunk, AddOnChain* chain)
    : source_(source),
      sourceRate_(source ? source->SampleRate() : 0),
      resampleAudio_(resample_audio),
      rate_(rate),
      chunk_(chunk),
      chain_(chain) {
  const auto size = static_cast<std::size_t>(4 * chunk_);
  std::size_t resample_size = size;
  if (source_ && resampleAudio_ && sourceRate_ != rate_) {
    const double step =
        static_cast<double>(std::max<int64_t>(sourceRate_, 1)) / static_cast<double>(std::max<int64_t>(rate_, 1));
    resampler_ = LinearResampler{.step = step};
    // Room for the whole output of at least one input sample, whatever
    // the upsampling factor.
    resample_size = std::max(size, static_cast<std::size_t>(std::ceil(2.0 / step)) + 4);
  }
  if (source_ && !resampleAudio_) {
    clock_ = SampleClock{.inputRate = std::max<int64_t>(sourceRate_, 1), .outputRate = std::max<int64_t>(rate_, 1)};
  }
  readBuf_.assign(size, 0.0f);
  resampleBuf_.assign(resample_size, 0.0f);
  outI_.assign(size, 0.0f);
  outQ_.assign(size, 0.0f);
  if (source_ && resampleAudio_) pending_.reserve(static_cast<std::size_t>(9 * chunk_) + resample_size);
}

void ModulationPump::RunChain(std::span<float> samples, std::size_t n) {
  if (chain_) chain_->Process(samples, n);
}

Result<int64_t> ModulationPump::Step(Modulator& modulator) {
  if (!source_) return StepWithoutSource(modulator);
  if (!resampleAudio_) return StepWithClock(modulator);
  return StepResampling(modulator);
}

Result<int64_t> ModulationPump::StepWithoutSource(Modulator& m) {
  const int64_t k = std::min<int64_t>(chunk_, static_cast<int64_t>(outI_.size()));
  auto st = m.Modulate({}, 0, rate_, std::span(outI_).first(k), std::span(outQ_).first(k), k);
  if (!st) return Fail(st.error());
  return k;
}

Result<int64_t> ModulationPump::StepWithClock(Modulator& m) {
  const auto capacity = static_cast<int64_t>(outI_.size());
  // Read no more than the output buffers can carry the clock's due for.
  // Only when a single input sample is worth more outputs than the whole
  // buffer (a rate ratio above 4 x chunk) is one sample read anyway and its
  // due cut to the buffer below.
  int64_t want = std::min(static_cast<int64_t>(readBuf_.size()), clock_->MaxInputFor(capacity));
  if (want < 1) want = 1;
  auto n = source_->Read(std::span(readBuf_).first(static_cast<std::size_t>(want)));
  if (!n) return Fail(n.error());
  if (*n == 0) return 0;
  RunChain(readBuf_, *n);
  int64_t due = clock_->OutputSamples(static_cast<int64_t>(*n));
  if (due <= 0) return 0;
  due = std::min(due, capacity);
  auto st = m.Modulate(readBuf_, static_cast<int64_t>(*n), sourceRate_, std::span(outI_).first(due),
                       std::span(outQ_).first(due), due);
  if (!st) return Fail(st.error());
  return due;
}

Result<int64_t> ModulationPump::StepResampling(Modulator& m) {
  const auto chunk = static_cast<std::size_t>(chunk_);
  while (pending_.size() < chunk) {
    std::size_t want = readBuf_.size();
    if (resampler_) {
      want = std::min<std::size_t>(
          want, static_cast<std::size_t>(resampler_->MaxInputFor(static_cast<int64_t>(resampleBuf_.size()))));
    }
    auto n = source_->Read(std::span(readBuf_).first(want));
    if (!n) {
      if (IsEndOfData(n.error()) && !pending_.empty()) break;
      return Fail(n.error());
    }
    if (*n == 0) {
      if (!pending_.empty()) break;
      return 0;
    }
    if (resampler_) {
      const int64_t k = resampler_->Resample(readBuf_, static_cast<int64_t>(*n), resampleBuf_);
      RunChain(resampleBuf_, static_cast<std::size_t>(k));
      pending_.insert(pending_.end(), resampleBuf_.begin(), resampleBuf_.begin() + k);
    } else {
      RunChain(readBuf_, *n);
      pending_.insert(pending_.end(), readBuf_.begin(), readBuf_.begin() + static_cast<std::ptrdiff_t>(*n));
    }
    if (pending_.size() >= 8 * chunk) break;
  }
  const std::size_t k = std::min(chunk, pending_.size());
  if (k == 0) return 0;
  const auto kk = static_cast<int64_t>(k);
  auto st =
      m.Modulate(std::span(pending_).first(k), kk, rate_, std::span(outI_).first(k), std::span(outQ_).first(k), kk);
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(k));
  if (!st) return Fail(st.error());
  return kk;
}

}  // namespace tarvo
