#include "net/origin_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vesk {
namespace {

constexpr std::string_view kA = "https://a.example:443/chunks/aa/1";

TEST(OriginGate, AnHttp1OriginRunsSixAtOnceAndTheNextWhenOneLeaves) {
  OriginGate gate;
  std::vector<OriginGate::Pass> six;
  for (int i = 0; i < OriginGate::kHttp1Connections; ++i) six.push_back(gate.enter(kA));
  EXPECT_EQ(gate.running(kA), 6);

  std::atomic<bool> seventhIn{false};
  std::jthread seventh([&] {
    OriginGate::Pass p = gate.enter(kA);
    seventhIn = true;
  });
  while (gate.waiting(kA) == 0) std::this_thread::yield();
  // Origins are scheme, host and port, however the URL spells them.
  OriginGate::Pass other = gate.enter("https://b.example/x");
  EXPECT_EQ(gate.running("https://b.example:443/"), 1);
  EXPECT_EQ(gate.running("https://A.EXAMPLE/other"), 6);
  EXPECT_FALSE(seventhIn.load());

  six.back().release(false);
  seventh.join();
  EXPECT_TRUE(seventhIn.load());
  EXPECT_EQ(gate.running(kA), 5);
}

TEST(OriginGate, AnOriginThatAnsweredOverHttp2IsNotHeldToSix) {
  OriginGate gate;
  gate.enter(kA).release(true);
  std::vector<OriginGate::Pass> many;
  for (int i = 0; i < 64; ++i) many.push_back(gate.enter(kA));
  EXPECT_EQ(gate.running(kA), 64);
  many.clear();
  EXPECT_EQ(gate.running(kA), 0);
}

TEST(OriginGate, WaitersGoInOnceTheOriginTurnsOutMultiplexed) {
  OriginGate gate;
  std::vector<OriginGate::Pass> six;
  for (int i = 0; i < OriginGate::kHttp1Connections; ++i) six.push_back(gate.enter(kA));
  std::vector<std::jthread> waiters;
  for (int i = 0; i < 10; ++i) waiters.emplace_back([&] { OriginGate::Pass p = gate.enter(kA); });
  while (gate.waiting(kA) < 10) std::this_thread::yield();
  six.front().release(true);
  waiters.clear();  // joins: every waiter got in
  EXPECT_EQ(gate.running(kA), 5);
}

TEST(OriginGate, AUrlThatDoesNotParsePassesAtOnce) {
  OriginGate gate;
  for (int i = 0; i < 10; ++i) (void)gate.enter("not a url");
  EXPECT_EQ(gate.running("not a url"), 0);
}

}  // namespace
}  // namespace vesk
