/*
 * Checks that the process-wide hooks send pumping, messages and questions to the installed
 * callbacks. After each hook is reset to nullptr, Pump no longer calls it and AskYesNo answers
 * false. AskYesNoCancel prefers the choice hook and otherwise falls back to the question hook,
 * true giving Yes, or answers No when neither is set. The hooks are shared state, so each test
 * removes what it set.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include "support/Hooks.h"
#include "numeric/Empty.h"

using namespace kestrel;

TEST(Empty, HasTheDocumentedBitPattern) {
  EXPECT_EQ(std::bit_cast<std::uint64_t>(EMPTY), 0xffee42d130773b76ull);
  EXPECT_EQ(static_cast<std::uint32_t>(NO_INT), 0x80000001u);
}

TEST(Hooks, InstalledHooksAreCalledAndCanBeRemoved) {
  int pumps = 0;
  std::string shown;
  SetPumpHook([&] { ++pumps; });
  SetMessageHook([&](const std::string& t) { shown = t; });
  SetQuestionHook([](const std::string&) { return true; });
  PumpAndSleep(std::chrono::milliseconds(0));
  ShowMessage("hello");
  EXPECT_EQ(pumps, 1);
  EXPECT_EQ(shown, "hello");
  EXPECT_TRUE(AskYesNo("?"));
  SetPumpHook(nullptr);
  SetMessageHook(nullptr);
  SetQuestionHook(nullptr);
  Pump();
  EXPECT_EQ(pumps, 1);
  EXPECT_FALSE(AskYesNo("?"));
}

TEST(Hooks, ThreeWayQuestionFallsBackToTheYesNoHook) {
  EXPECT_EQ(AskYesNoCancel("?"), Choice::No);
  SetQuestionHook([](const std::string&) { return true; });
  EXPECT_EQ(AskYesNoCancel("?"), Choice::Yes);
  SetChoiceHook([](const std::string&) { return Choice::Cancel; });
  EXPECT_EQ(AskYesNoCancel("?"), Choice::Cancel);
  SetChoiceHook(nullptr);
  SetQuestionHook(nullptr);
  EXPECT_EQ(AskYesNoCancel("?"), Choice::No);
}
