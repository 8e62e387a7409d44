/*
 * Supplies prompt hooks for messages, yes/no questions and three-way choices, plus an event pump,
 * and installs or clears them through the Set*Hook functions. Each prompt reads the calling
 * thread's innermost ScopedPromptStyle, then runs a modal QMessageBox on the GUI thread. A worker
 * thread is blocked until the box closes. The headless hooks print to standard error and answer
 * every question No.
 */
#include "app/UserPrompts.h"

#include <QApplication>
#include <QMetaObject>
#include <QThread>
#include <QWidget>
#include <cstdio>
#include <optional>

#include "support/Hooks.h"

namespace kestrel {
namespace {

// Per thread, so a style set by a worker's ScopedPromptStyle applies only to prompts raised on
// that thread.
thread_local std::optional<PromptStyle> currentStyle;

bool OnGuiThread() {
  auto* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

// Runs `work` on the user-interface thread and waits for it. False when
// there is no running application to run it.
template <class Work>
bool RunOnGuiThread(Work&& work) {
  auto* app = QCoreApplication::instance();
  // With no application, or while it closes down, nothing is posted and the caller falls back:
  // stderr for messages, No or Cancel for questions.
  if (app == nullptr || QCoreApplication::closingDown()) return false;
  if (OnGuiThread()) {
    work();
    return true;
  }
  // BlockingQueuedConnection makes the worker wait until the box is closed, which is why the
  // lambdas may write into the caller's locals by reference.
  return QMetaObject::invokeMethod(app, std::forward<Work>(work), Qt::BlockingQueuedConnection);
}

QWidget* DialogParent() {
  if (auto* active = QApplication::activeWindow()) return active;
  return nullptr;
}

QMessageBox::StandardButtons ButtonsFor(PromptButtons buttons) {
  switch (buttons) {
    case PromptButtons::Ok:
      return QMessageBox::Ok;
    case PromptButtons::OkCancel:
      return QMessageBox::Ok | QMessageBox::Cancel;
    case PromptButtons::YesNo:
      return QMessageBox::Yes | QMessageBox::No;
    case PromptButtons::YesNoCancel:
      return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
  }
  return QMessageBox::Ok;
}

int ExecBox(const QString& text, const PromptStyle& style, QMessageBox::Icon fallbackIcon,
            PromptButtons fallbackButtons, bool useStyleButtons) {
  QMessageBox box(DialogParent());
  box.setWindowTitle(style.caption.isEmpty() ? ProgramTitle() : style.caption);
  // NoIcon in the style means no icon was chosen, so the caller's default icon is used.
  box.setIcon(style.icon == QMessageBox::NoIcon ? fallbackIcon : style.icon);
  QString shown = text;
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  box.setText(shown);
  // Messages and choices ignore the style's buttons and always offer Ok or Yes/No/Cancel; only
  // questions use them.
  box.setStandardButtons(ButtonsFor(useStyleButtons ? style.buttons : fallbackButtons));
  return box.exec();
}

void DesktopMessage(const std::string& text) {
  const PromptStyle style = currentStyle.value_or(PromptStyle{});
  const QString qtext = QString::fromStdString(text);
  if (!RunOnGuiThread([&] { ExecBox(qtext, style, QMessageBox::Warning, PromptButtons::Ok, false); }))
    std::fprintf(stderr, "%s\n", text.c_str());
}

bool DesktopQuestion(const std::string& text) {
  const PromptStyle style = currentStyle.value_or(PromptStyle{});
  const QString qtext = QString::fromStdString(text);
  int answer = QMessageBox::No;
  if (!RunOnGuiThread([&] { answer = ExecBox(qtext, style, QMessageBox::Question, PromptButtons::YesNo, true); }))
    return false;
  // Ok counts as yes, so a question asked through AskUser with PromptButtons::OkCancel returns
  // true on Ok.
  return answer == QMessageBox::Yes || answer == QMessageBox::Ok;
}

Choice DesktopChoice(const std::string& text) {
  PromptStyle style = currentStyle.value_or(PromptStyle{});
  const QString qtext = QString::fromStdString(text);
  int answer = QMessageBox::Cancel;
  if (!RunOnGuiThread([&] {
        answer = ExecBox(qtext, style, QMessageBox::Question, PromptButtons::YesNoCancel, false);
      }))
    return Choice::Cancel;
  if (answer == QMessageBox::Yes) return Choice::Yes;
  if (answer == QMessageBox::No) return Choice::No;
  // Any other result, including a box that could not run, gives Cancel.
  return Choice::Cancel;
}

void DesktopPump() {
  // Processes pending events for at most 50 ms; on any other thread it does nothing.
  if (OnGuiThread()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

}  // namespace

ScopedPromptStyle::ScopedPromptStyle(PromptStyle style) : hadPrevious_(currentStyle.has_value()) {
  // The previous style is saved so that nested scopes restore it in reverse order.
  if (hadPrevious_) previous_ = *currentStyle;
  currentStyle = std::move(style);
}

ScopedPromptStyle::~ScopedPromptStyle() {
  if (hadPrevious_)
    currentStyle = previous_;
  else
    currentStyle.reset();
}

void InstallDesktopHooks() {
  SetPumpHook(DesktopPump);
  SetMessageHook(DesktopMessage);
  SetQuestionHook(DesktopQuestion);
  SetChoiceHook(DesktopChoice);
}

void InstallHeadlessHooks() {
  SetPumpHook(DesktopPump);
  // Headless runs print messages and answer questions No, so no prompt waits for a user.
  SetMessageHook([](const std::string& text) { std::fprintf(stderr, "kestrel: %s\n", text.c_str()); });
  SetQuestionHook([](const std::string& text) {
    std::fprintf(stderr, "kestrel: %s -> No\n", text.c_str());
    return false;
  });
  SetChoiceHook(nullptr);
}

void RemoveDesktopHooks() {
  SetPumpHook(nullptr);
  SetMessageHook(nullptr);
  SetQuestionHook(nullptr);
  SetChoiceHook(nullptr);
}

void ShowMessageBox(const std::string& text, const QString& caption, QMessageBox::Icon icon) {
  ScopedPromptStyle style({caption, icon, PromptButtons::Ok});
  ShowMessage(text);
}

bool AskUser(const std::string& text, const QString& caption, QMessageBox::Icon icon, PromptButtons buttons) {
  ScopedPromptStyle style({caption, icon, buttons});
  return AskYesNo(text);
}

QString ProgramTitle() { return QStringLiteral("Kestrel"); }

}  // namespace kestrel
