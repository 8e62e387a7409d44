#pragma once
// Hooks through which the widget-free core reaches the user interface.
//
// The core never shows a window. Where it must keep a user interface alive
// while it waits, or tell the user something, it calls one of these hooks.
// The desktop program installs hooks that process Qt events and show message
// boxes; the headless tool and the tests keep the defaults (no pumping,
// messages to stderr, questions answered "No").

#include <chrono>
#include <functional>
#include <string>

namespace kestrel {

using PumpHook = std::function<void()>;
using MessageHook = std::function<void(const std::string& text)>;
using QuestionHook = std::function<bool(const std::string& text)>;
// The answers of a question with the buttons Yes, No and Cancel.
enum class Choice { Yes, No, Cancel };
using ChoiceHook = std::function<Choice(const std::string& text)>;

// Installs the hook that processes pending user-interface events. It is called
// from any thread that waits; the hook itself must do nothing on threads that
// have no event loop of their own. Pass nullptr to restore the no-op default.
void SetPumpHook(PumpHook hook);
void SetMessageHook(MessageHook hook);
void SetQuestionHook(QuestionHook hook);
void SetChoiceHook(ChoiceHook hook);

// Processes pending user-interface events once (no-op without a hook).
void Pump();

// Pumps, then sleeps for the given time. The building block of every wait loop.
void PumpAndSleep(std::chrono::milliseconds sleep);

// Shows a message to the user (default: one line on stderr).
void ShowMessage(const std::string& text);

// Asks a Yes/No question; true means Yes (default: No).
bool AskYesNo(const std::string& text);

// Asks a question with Yes, No and Cancel. Without a choice hook the
// Yes/No question hook answers it (never Cancel); without either: No.
Choice AskYesNoCancel(const std::string& text);

}  // namespace kestrel
