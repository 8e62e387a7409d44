/*
 * Holds the four hooks in one static table behind a mutex; Set wraps each function in a shared_ptr
 * and Get copies that pointer out under the lock. The caller runs its copy after the lock is
 * released, so a hook may wait on a dialog, and a hook replaced meanwhile stays alive until it
 * returns.
 */
#include "support/Hooks.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

namespace kestrel {
namespace {

// Hooks are set at start-up and read from many threads; a shared_ptr copy
// taken under the mutex lets a caller run its hook without holding the lock.
struct HookTable {
  std::mutex mutex;
  std::shared_ptr<PumpHook> pump;
  std::shared_ptr<MessageHook> message;
  std::shared_ptr<QuestionHook> question;
  std::shared_ptr<ChoiceHook> choice;
};

HookTable& Hooks() {
  static HookTable table;
  return table;
}

// One pointer-to-member template serves all four hook kinds.
template <class H>
std::shared_ptr<H> Get(std::shared_ptr<H> HookTable::*member) {
  auto& table = Hooks();
  std::lock_guard lock(table.mutex);
  return table.*member;
}

template <class H>
void Set(std::shared_ptr<H> HookTable::*member, H hook) {
  auto& table = Hooks();
  std::lock_guard lock(table.mutex);
  // An empty function, nullptr included, is stored as a null pointer, so Get returns null and the
  // caller falls back to its default.
  table.*member = hook ? std::make_shared<H>(std::move(hook)) : nullptr;
}

}  // namespace

void SetPumpHook(PumpHook hook) { Set(&HookTable::pump, std::move(hook)); }
void SetMessageHook(MessageHook hook) { Set(&HookTable::message, std::move(hook)); }
void SetQuestionHook(QuestionHook hook) { Set(&HookTable::question, std::move(hook)); }
void SetChoiceHook(ChoiceHook hook) { Set(&HookTable::choice, std::move(hook)); }

void Pump() {
  if (auto hook = Get(&HookTable::pump)) (*hook)();
}

void PumpAndSleep(std::chrono::milliseconds sleep) {
  Pump();
  std::this_thread::sleep_for(sleep);
}

void ShowMessage(const std::string& text) {
  if (auto hook = Get(&HookTable::message)) {
    (*hook)(text);
    return;
  }
  std::fprintf(stderr, "%s\n", text.c_str());
}

bool AskYesNo(const std::string& text) {
  if (auto hook = Get(&HookTable::question)) return (*hook)(text);
  return false;
}

Choice AskYesNoCancel(const std::string& text) {
  if (auto hook = Get(&HookTable::choice)) return (*hook)(text);
  // Without a choice hook the Yes/No hook answers, and without that one AskYesNo says No.
  return AskYesNo(text) ? Choice::Yes : Choice::No;
}

}  // namespace kestrel
