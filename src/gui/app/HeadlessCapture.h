#pragma once
// The picture of the main window that `kestrel --screenshot PNG FILE` writes:
// once the file's tree is complete the tree is expanded, a detector node is
// selected and the window is grabbed into the PNG.

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>

namespace kestrel {

class CKestrelApp;

class HeadlessCapture : public QObject {
  Q_OBJECT
 public:
  HeadlessCapture(CKestrelApp& app, QString pngPath, bool withDocument,
                  std::chrono::seconds timeout = std::chrono::seconds(120));

  void Start();

 signals:
  // exitCode 0: the picture is written.
  void Finished(int exitCode);

 private:
  void Poll();
  bool DocumentReady() const;
  void PrepareViews();
  void Capture();

  CKestrelApp& app_;
  QString pngPath_;
  bool withDocument_;
  std::chrono::steady_clock::time_point deadline_;
  std::chrono::seconds timeout_;
  QTimer poll_;
  bool prepared_ = false;
};

}  // namespace kestrel
