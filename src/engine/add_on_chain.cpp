// The add-on chain: build, run with drop-on-failure, close in reverse.
#include "engine/add_on_chain.h"

#include <exception>
#include <utility>

namespace tarvo {

namespace {

// Factories make processors, the chain owns them in factory order, and Process hands the same
// sample span to one after another. A processor that throws there is closed, removed and noted in
// dropped_ until TakeDropped collects it, while the rest still run. A factory that fails during
// building is skipped and leaves no such note.
std::string DescribeCurrentException() {
  try {
    // A bare throw rethrows the exception being handled, so this may be called only from inside a
    // catch block; elsewhere it ends the program.
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "the add-on failed with a non-standard exception";
  }
}

void CloseQuietly(AudioProcessor& p) noexcept {
  try {
    p.Close();
  } catch (...) {
    // A processor that cannot even close cleanly has nothing more to say.
  }
}

}  // namespace

void AddOnChain::Append(std::string name, std::unique_ptr<AudioProcessor> processor) {
  entries_.push_back({std::move(name), std::move(processor)});
}

std::size_t AddOnChain::Process(std::span<float> samples, std::size_t n) {
  std::size_t removed = 0;
  for (auto& e : entries_) {
    try {
      e.processor->Process(samples, n);
    } catch (...) {
      dropped_.push_back({e.name, DescribeCurrentException()});
      CloseQuietly(*e.processor);
      e.processor.reset();
      ++removed;
    }
  }
  // Failed entries were only emptied in the loop, since erasing there would invalidate its
  // iterators; the survivors keep their order.
  if (removed > 0) std::erase_if(entries_, [](const Entry& e) { return !e.processor; });
  return removed;
}

std::vector<DroppedAddOn> AddOnChain::TakeDropped() { return std::exchange(dropped_, {}); }

void AddOnChain::Close() {
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) CloseQuietly(*it->processor);
  entries_.clear();
}

std::vector<std::string> AddOnChain::Names() const {
  std::vector<std::string> names;
  names.reserve(entries_.size());
  for (const auto& e : entries_) names.push_back(e.name);
  return names;
}

AddOnChain BuildAddOnChain(const AudioAddOnFactories& factories, int sample_rate) {
  AddOnChain chain;
  for (const auto& factory : factories) {
    if (!factory) continue;
    std::unique_ptr<AudioProcessor> processor;
    try {
      auto made = factory->NewProcessor(sample_rate);
      if (!made || !*made) continue;
      processor = std::move(*made);
    } catch (...) {
      continue;
    }
    std::string name;
    try {
      name = factory->Name();
    } catch (...) {
      // The chain does not own the processor yet, so it is closed here before the unique_ptr
      // destroys it.
      CloseQuietly(*processor);
      continue;
    }
    chain.Append(std::move(name), std::move(processor));
  }
  return chain;
}

}  // namespace tarvo
