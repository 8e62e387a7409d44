#pragma once
// Message boxes of the desktop program.
//
// Every box goes through the core's message and question hooks (app/Hooks.h),
// so that tests and the headless capture can answer them without a modal
// window. A PromptStyle set around a call gives the box its caption, icon and
// buttons; the installed hooks read it on the user-interface thread.

#include <QMessageBox>
#include <QString>
#include <string>

namespace kestrel {

enum class PromptButtons { Ok, OkCancel, YesNo, YesNoCancel };

struct PromptStyle {
  QString caption;                                  // empty: the program's title
  QMessageBox::Icon icon = QMessageBox::NoIcon;     // NoIcon: the hook's default
  PromptButtons buttons = PromptButtons::YesNo;
};

// Sets the style of the boxes shown on this thread while it lives.
class ScopedPromptStyle {
 public:
  explicit ScopedPromptStyle(PromptStyle style);
  ~ScopedPromptStyle();
  ScopedPromptStyle(const ScopedPromptStyle&) = delete;
  ScopedPromptStyle& operator=(const ScopedPromptStyle&) = delete;

 private:
  PromptStyle previous_;
  bool hadPrevious_;
};

// Installs the pump, message and question hooks of the desktop program:
// events are processed only on the user-interface thread; boxes asked for on
// another thread are shown on the user-interface thread while the caller
// waits.
void InstallDesktopHooks();
// For runs without a user (the headless picture): events are processed as
// above, messages go to stderr and questions are answered No.
void InstallHeadlessHooks();
// Restores the core's defaults.
void RemoveDesktopHooks();

// Shows a message with the given caption and icon (through the message hook).
void ShowMessageBox(const std::string& text, const QString& caption = {},
                    QMessageBox::Icon icon = QMessageBox::Information);
// Asks a question (through the question hook); true for OK or Yes.
bool AskUser(const std::string& text, const QString& caption, QMessageBox::Icon icon,
             PromptButtons buttons);

// The title of the program's message boxes.
QString ProgramTitle();

}  // namespace kestrel
