#pragma once
// A desktop application on the offscreen platform with its settings in a
// temporary folder and message boxes answered by the test.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/CKestrelApp.h"
#include "support/Hooks.h"
#include "simulate/MeasurementSimulator.h"

namespace kestrel::test {

// Processes events until the condition holds; false after the time-out.
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 20000) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Without a running event loop, windows closed with deleteLater go here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return true;
}

class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(settingsDir_.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir_.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir_.path());
    previousDirectory_ = QDir::currentPath();
    SetMessageHook([this](const std::string& text) {
      std::lock_guard lock(mutex_);
      messages_.push_back(text);
    });
    SetQuestionHook([this](const std::string& text) {
      std::lock_guard lock(mutex_);
      questions_.push_back(text);
      return answer_;
    });
  }

  void TearDown() override {
    StopApp();
    SetMessageHook(nullptr);
    SetQuestionHook(nullptr);
    QDir::setCurrent(previousDirectory_);
  }

  CKestrelApp& StartApp(const QString& file = {}) {
    app_ = std::make_unique<CKestrelApp>();
    app_->SetInstallHooks(false);
    CommandLine line;
    line.fileName = file;
    line.showSplash = false;
    app_->InitInstance(line, true);
    return *app_;
  }

  // Closes everything and runs the exit sequence, as the program does.
  void StopApp() {
    if (!app_) return;
    app_->CloseAllDocuments();
    app_->ExitInstance();
    app_.reset();
  }

  std::vector<std::string> Messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  std::vector<std::string> Questions() {
    std::lock_guard lock(mutex_);
    return questions_;
  }
  void Answer(bool yes) { answer_ = yes; }

  QTemporaryDir settingsDir_;
  QTemporaryDir workDir_;
  std::unique_ptr<CKestrelApp> app_;

 private:
  QString previousDirectory_;
  std::mutex mutex_;
  std::vector<std::string> messages_;
  std::vector<std::string> questions_;
  bool answer_ = false;
};

// A small simulated measurement (2 frames, 1 detector), written once per run.
inline std::string SimulatedMeasurement() {
  static QTemporaryDir folder;
  static std::string path;
  if (path.empty() && folder.isValid()) {
    sim::SimulationSettings settings;
    settings.frames = 2;
    settings.detectors = 1;
    settings.out = folder.filePath(QStringLiteral("measurement.nxs")).toStdString();
    std::string error;
    if (sim::SimulateMeasurement(settings, error)) path = settings.out;
  }
  return path;
}

}  // namespace kestrel::test
