/*
 * Checks that one bad audio processor cannot stop the others in its chain. BuildAddOnChain asks
 * the factories in list order for a processor at the given rate, and Process then runs a block
 * through them in that order, each working on what the one before left. A processor that fails is
 * closed and removed at once, and its name and reason wait until TakeDropped collects them. The
 * fakes write their calls to a shared Journal, which shows the order.
 */
#include "engine/add_on_chain.h"

#include <array>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/engine_fakes.h"

namespace tarvo {
namespace {

using test::FakeFactory;
using test::Journal;
using ::testing::ElementsAre;

TEST(AddOnChain, AFailingProcessorIsClosedOnceAndDroppedWhileTheOthersRunOn) {
  Journal j;
  // The three add 1, 10 and 100, so a sum tells who ran: 111 is all of them and 101 is all but b.
  // The 3 makes b fail on its third block.
  AudioAddOnFactories factories{std::make_shared<FakeFactory>("a", 1.0f, &j),
                                std::make_shared<FakeFactory>("b", 10.0f, &j, FakeFactory::Make::Ok, 3),
                                std::make_shared<FakeFactory>("c", 100.0f, &j)};
  AddOnChain chain = BuildAddOnChain(factories, 44100);
  EXPECT_THAT(chain.Names(), ElementsAre("a", "b", "c"));
  j.Clear();

  std::array<float, 3> block{};
  for (int i = 1; i <= 2; ++i) {
    block.fill(0);
    EXPECT_EQ(chain.Process(block, 2), 0u);
    EXPECT_THAT(block, ElementsAre(111, 111, 0));  // third sample is beyond n
  }
  block.fill(0);
  // Process returns how many processors it dropped during this block, not in total.
  EXPECT_EQ(chain.Process(block, 2), 1u);
  // a's work, b's partial work (first sample only), then c's.
  EXPECT_THAT(block, ElementsAre(111, 101, 0));
  auto dropped = chain.TakeDropped();
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].name, "b");
  EXPECT_EQ(dropped[0].reason, "b script error");
  // Taking the list empties it, so each failure is reported once.
  EXPECT_TRUE(chain.TakeDropped().empty());

  block.fill(0);
  EXPECT_EQ(chain.Process(block, 2), 0u);
  EXPECT_THAT(block, ElementsAre(101, 101, 0));
  EXPECT_THAT(chain.Names(), ElementsAre("a", "c"));
  EXPECT_THAT(j.Entries(), ElementsAre("a.process", "b.process", "c.process",  // block 1
                                       "a.process", "b.process", "c.process",  // block 2
                                       "a.process", "b.process", "b.close", "c.process", "a.process", "c.process"));
}

TEST(AddOnChain, FactoriesThatFailAreSkippedWithoutAskingTheirName) {
  Journal j;
  AudioAddOnFactories factories{std::make_shared<FakeFactory>("bad", 0, &j, FakeFactory::Make::Error), nullptr,
                                std::make_shared<FakeFactory>("boom", 0, &j, FakeFactory::Make::Throw),
                                std::make_shared<FakeFactory>("good", 0, &j)};
  AddOnChain chain = BuildAddOnChain(factories, 8000);
  EXPECT_THAT(chain.Names(), ElementsAre("good"));
  // The name is asked for only after a processor was made, so "bad" and "boom" leave no name
  // entry, and the null factory leaves no trace.
  EXPECT_THAT(j.Entries(), ElementsAre("bad.new@8000", "boom.new@8000", "good.new@8000", "good.name"));
  EXPECT_EQ(BuildAddOnChain({}, 48000).Size(), 0u);
}

TEST(AddOnChain, CloseRunsInReverseOrderAndEmptiesTheChain) {
  Journal j;
  AudioAddOnFactories factories{std::make_shared<FakeFactory>("first", 0, &j),
                                std::make_shared<FakeFactory>("second", 0, &j),
                                std::make_shared<FakeFactory>("third", 0, &j)};
  AddOnChain chain = BuildAddOnChain(factories, 48000);
  j.Clear();
  chain.Close();
  EXPECT_THAT(j.Entries(), ElementsAre("third.close", "second.close", "first.close"));
  EXPECT_EQ(chain.Size(), 0u);
  chain.Close();  // empty: nothing happens
  EXPECT_EQ(j.Entries().size(), 3u);
}

// Fails in both calls, and counts each Close before throwing so that a failed close is still seen.
class ThrowingCloser final : public AudioProcessor {
 public:
  explicit ThrowingCloser(int* closes) : closes_(closes) {}
  void Close() override {
    ++*closes_;
    throw std::runtime_error("close failed");
  }
  void Process(std::span<float>, std::size_t) override { throw 42; }  // not a std::exception

 private:
  int* closes_;
};

TEST(AddOnChain, FailuresOfCloseAndNonStandardExceptionsAreContained) {
  int closes = 0;
  AddOnChain chain;
  chain.Append("odd", std::make_unique<ThrowingCloser>(&closes));
  std::array<float, 4> block{};
  // The thrown int has no what(), and closing the dropped processor throws as well; neither may
  // escape Process.
  EXPECT_EQ(chain.Process(block, 4), 1u);
  EXPECT_EQ(closes, 1);
  auto dropped = chain.TakeDropped();
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_FALSE(dropped[0].reason.empty());
  chain.Append("odd2", std::make_unique<ThrowingCloser>(&closes));
  chain.Close();
  // One close for each processor: "odd" was closed when it was dropped, so Close reaches only
  // "odd2".
  EXPECT_EQ(closes, 2);
}

}  // namespace
}  // namespace tarvo
