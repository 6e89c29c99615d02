// Audio add-ons as the transmit engine sees them, and the chain that runs
// them over every audio block of a run.
//
//   AddOnChain chain = BuildAddOnChain(factories, 48000);
//   for (;;) {
//     ... read n samples into block ...
//     if (chain.Process(block, n) > 0)
//       for (auto& d : chain.TakeDropped()) Log(d.name, d.reason);
//   }
//   chain.Close();
//
// A processor reports a failure by throwing out of Process (the Lua-backed
// add-ons do so when their script fails). The chain closes such a
// processor at once and leaves it out for the rest of the run; the other
// processors keep running, in their order, on the same block. A chain
// belongs to one run thread and takes no lock.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace tarvo {

class AudioProcessor {
 public:
  virtual ~AudioProcessor() = default;
  virtual void Close() = 0;
  // Changes samples[0..n) in place. Throws to report a failure.
  virtual void Process(std::span<float> samples, std::size_t n) = 0;
};

class AudioAddOnFactory {
 public:
  virtual ~AudioAddOnFactory() = default;
  virtual std::string Name() const = 0;
  virtual Result<std::unique_ptr<AudioProcessor>> NewProcessor(int sample_rate) = 0;
};

using AudioAddOnFactories = std::vector<std::shared_ptr<AudioAddOnFactory>>;

// A processor that failed during Process and was closed and removed.
struct DroppedAddOn {
  std::string name;
  std::string reason;  // the exception's text, or a fixed text for a non-standard one
};

class AddOnChain {
 public:
  struct Entry {
    std::string name;
    std::unique_ptr<AudioProcessor> processor;
  };

  AddOnChain() = default;
  AddOnChain(AddOnChain&&) = default;
  AddOnChain& operator=(AddOnChain&&) = default;
  ~AddOnChain() { Close(); }

  void Append(std::string name, std::unique_ptr<AudioProcessor> processor);

  // Runs every processor over samples[0..n) in order. A processor that
  // throws is closed (once) and removed for good; the samples keep what it
  // had written. Returns how many processors were removed by this call.
  std::size_t Process(std::span<float> samples, std::size_t n);

  // The processors removed since the last call, oldest first.
  std::vector<DroppedAddOn> TakeDropped();
  bool HasDropped() const { return !dropped_.empty(); }

  // Closes every processor, last first, swallowing their failures, and
  // empties the chain. Closing an empty chain does nothing.
  void Close();

  std::size_t Size() const { return entries_.size(); }
  std::vector<std::string> Names() const;

 private:
  std::vector<Entry> entries_;
  std::vector<DroppedAddOn> dropped_;
};

// One processor per factory, in list order, at sample_rate. A factory
// whose NewProcessor fails or throws is skipped without a word (its Name
// is not asked); the next run asks it again. Name is asked after
// NewProcessor succeeded; a throwing Name also skips the factory (its new
// processor is closed).
AddOnChain BuildAddOnChain(const AudioAddOnFactories& factories, int sample_rate);

}  // namespace tarvo
