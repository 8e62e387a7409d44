#pragma once
// Test support for the parameter dialogs: a document host with its own
// loader thread whose notifications the test hands to the document, a
// simulated measurement, and the message hook.

#include <QLineEdit>
#include <QTemporaryDir>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/Hooks.h"
#include "document/CKestrelDoc.h"
#include "document/DocumentHost.h"
#include "document/settings/AppOptions.h"
#include "nexus/thread/NexusThread.h"
#include "simulate/MeasurementSimulator.h"

namespace kestrel::paramtest {

class Host final : public DocumentHost {
 public:
  Host() {
    loader_.SetNotifier([this](const NexusNotification& n) {
      std::lock_guard lock(mutex_);
      pending_.push_back(n);
    });
  }
  ~Host() override { loader_.SetNotifier(nullptr); }

  NexusThread& Loader() override { return loader_; }
  AppOptions& Options() override { return options_; }
  void AddToRecentEfficiencyList(const std::string&) override {}
  void RemoveFromRecentEfficiencyList(const std::string&) override {}
  void RequestClose(CKestrelDoc*) override {}
  void PathNameChanged(CKestrelDoc*) override {}

  // Opens the file and hands the loader's notifications to the document.
  void Open(CKestrelDoc& document, const std::string& path) {
    document.OnOpenDocument(path);
    loader_.WaitUntilIdle();
    std::deque<NexusNotification> notifications;
    {
      std::lock_guard lock(mutex_);
      notifications.swap(pending_);
    }
    for (const NexusNotification& n : notifications)
      if (n.document == &document) document.OnNexusNotify(n);
  }

 private:
  std::mutex mutex_;
  std::deque<NexusNotification> pending_;
  AppOptions options_;
  NexusThread loader_;
};

inline Host& SharedHost() {
  static Host host;
  return host;
}

// A simulated measurement with one area detector, written once per run.
inline std::string Measurement() {
  static QTemporaryDir folder;
  static std::string path;
  if (path.empty() && folder.isValid()) {
    sim::SimulationSettings settings;
    settings.frames = 2;
    settings.detectors = 1;
    settings.out = folder.filePath(QStringLiteral("parameters.nxs")).toStdString();
    std::string error;
    if (sim::SimulateMeasurement(settings, error)) path = settings.out;
  }
  return path;
}

// Collects the messages the user would have seen.
class Messages {
 public:
  Messages() {
    SetMessageHook([this](const std::string& text) { texts.push_back(text); });
  }
  ~Messages() { SetMessageHook(nullptr); }
  std::vector<std::string> texts;
};

// Types into an edit as the user does and leaves it.
inline void Type(QLineEdit* edit, const QString& text) {
  edit->setText(text);
  emit edit->editingFinished();
}

}  // namespace kestrel::paramtest
