// What one long conversation keeps from turn to turn, counted by the heap:
// every allocation of this test binary is counted (operator new and delete
// below), and whole turns run through the default services against the
// provider double. The debug window's backlog is emptied before each count,
// since it is a bounded record of its own and not the conversation. What
// stays in RAM is read from the process's own memory map.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "app/tests/support/provider_double_setup.hpp"
#include "app/tests/support/scoped_env.hpp"
#include "anthropic_stream.hpp"
#include "app/agent/turn/turn_control.hpp"
#include "core/tests/support/provider_double.hpp"
#include "turn_task_fixture.hpp"

namespace {

std::atomic<long long> heap_bytes_in_use{0};

void* counted_new(std::size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  heap_bytes_in_use.fetch_add(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
  return p;
}

void counted_delete(void* p) noexcept {
  if (!p) return;
  heap_bytes_in_use.fetch_sub(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return counted_new(size); }
void* operator new[](std::size_t size) { return counted_new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_new(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_new(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { counted_delete(p); }
void operator delete[](void* p) noexcept { counted_delete(p); }
void operator delete(void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_delete(p); }

namespace doskel::app {
namespace {

using doskel::testing::ProviderDouble;

class ConversationMemory : public testing::TurnTaskFixture {
 protected:
  ConversationMemory() {
    testing::use_provider_double(env, state, home.path(), provider.base_url());
    services = default_turn_services();
  }

  // One request and its streamed answer, each a few hundred bytes; answers
  // the size of the request body the model was sent.
  std::size_t one_turn(int n) {
    provider.answer(testing::text_reply({"Here is answer number " + std::to_string(n) + ". ",
                                         std::string(120, 'a'), " and ", std::string(120, 'b'), "."}));
    run(request("question number " + std::to_string(n) + ", " + std::string(100, 'q')));
    const auto seen = provider.take_requests();
    EXPECT_EQ(seen.size(), 1u);
    return seen.empty() ? 0 : seen.back().body.size();
  }

  long long held_now() {
    testing::app_debug_recorder().clear();
    return heap_bytes_in_use.load();
  }

  testing::ScopedEnv env;
  ProviderDouble provider;
};

TEST_F(ConversationMemory, EachTurnKeepsAtMostTwiceWhatItAddsToTheRequest) {
  constexpr int kWarmUp = 8;
  constexpr int kTurns = 40;
  int n = 0;
  std::size_t request_before = 0;
  for (; n < kWarmUp; ++n) request_before = one_turn(n);
  const long long held_before = held_now();
  std::size_t request_after = 0;
  for (; n < kWarmUp + kTurns; ++n) request_after = one_turn(n);
  const long long held_after = held_now();

  const double request_growth = static_cast<double>(request_after - request_before) / kTurns;
  const double held_growth = static_cast<double>(held_after - held_before) / kTurns;
  ASSERT_GT(request_growth, 300);
  EXPECT_LE(held_growth, 2 * request_growth)
      << "kept " << held_growth << " bytes a turn for " << request_growth << " bytes of request";
  // A new conversation lets go of all of it.
  start_new_conversation(state, 1);
  EXPECT_LE(held_now() - held_before, 0)
      << "a new conversation still holds " << held_now() - held_before << " bytes";
}

// The anonymous memory of this process that is in RAM, in bytes.
long long resident_anonymous_bytes() {
  std::ifstream rollup("/proc/self/smaps_rollup");
  std::string name;
  long long kib = 0;
  while (rollup >> name) {
    if (name == "Anonymous:" && rollup >> kib) return kib * 1024;
    rollup.ignore(1 << 20, '\n');
  }
  return -1;
}

using TurnMemory = testing::TurnTaskFixture;

// A turn builds its request from the whole conversation in many small
// pieces and lets them go at its end, while what it adds to the
// conversation stays, above them. The pool thread it ran on must not keep
// the freed pieces in RAM: the program would grow by every turn's request.
TEST_F(TurnMemory, WhatATurnLetGoOfLeavesTheRamWhenItEnds) {
  constexpr std::size_t kPieces = 40000;
  constexpr std::size_t kPieceBytes = 200;
  std::vector<std::string> conversation;
  // What is kept is made while the request is built, as the answer's pieces
  // are while it streams.
  services.loop = [&](TurnContext&, TurnSetup&) -> Result<void> {
    std::vector<std::string> request;
    request.reserve(kPieces);
    for (std::size_t i = 0; i < kPieces; ++i) {
      request.emplace_back(kPieceBytes, 'r');
      if (i % 1000 == 999) conversation.emplace_back(kPieceBytes, 'a');
    }
    return {};
  };
  const long long before = resident_anonymous_bytes();
  ASSERT_GT(before, 0);
  const TurnHandle handle =
      spawn_turn(*runtime, state, std::make_shared<const TurnServices>(services), request());
  ASSERT_TRUE(runtime->wait_idle(std::chrono::minutes(1)));
  ASSERT_TRUE(handle.completed());
  ASSERT_EQ(conversation.size(), kPieces / 1000);

  const long long grown = resident_anonymous_bytes() - before;
#if !defined(__SANITIZE_ADDRESS__)
  // The address sanitizer holds freed blocks back on purpose.
  EXPECT_LT(grown, static_cast<long long>(kPieces * kPieceBytes / 4))
      << grown << " bytes stayed in RAM after a turn that let go of " << kPieces * kPieceBytes;
#else
  (void)grown;
#endif
}

}  // namespace
}  // namespace doskel::app
