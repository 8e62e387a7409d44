#pragma once
// The picture of the main window that `kestrel --screenshot PNG FILE` writes:
// once the file's tree is complete the views of the scene are opened, and
// when every plot in them is calculated the window is grabbed into the PNG.
// Scenes: "main" (the expanded tree with a detector selected, its counts as
// a table and as a colour map), "powder" (the tree and the powder diagram of
// the measurement), "intersection" (a detector's colour map and a line cut
// through the brightest spot it shows), "hkl" (the transformation view's HKL
// map of the measurement, "Reciprocal Space (3D)" chosen in the dialog with
// the file's lattice and a map of 300 x 300 x 100 cells, shown at the slice
// of its brightest cell). The views are shown as they open: the capture sets
// no range or scale of its own, and picks a slice only where a user would
// step to the interesting one.
//
// With the environment variable KESTREL_TIMING set, the seconds since the
// process started are written to standard error when the main window is
// made, when the file's tree is complete, when the scene's views are opened, when the picture is drawn
// (every plot calculated and painted) and when the PNG is written.

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <utility>
#include <vector>

namespace kestrel {

class CChildFrame;
class CViewColor;
class CKestrelApp;
class CKestrelDoc;
class CKestrelView;
class CMainFrame;

class HeadlessCapture : public QObject {
  Q_OBJECT
 public:
  HeadlessCapture(CKestrelApp& app, QString pngPath, bool withDocument, QString scene = QStringLiteral("main"),
                  std::chrono::seconds timeout = std::chrono::seconds(120));

  void Start();

 signals:
  // exitCode 0: the picture is written.
  void Finished(int exitCode);

 private:
  void Poll();
  bool DocumentReady() const;
  // The document's first frames, with its tree view expanded (null when the
  // first frame holds none).
  struct SceneStart {
    CKestrelDoc* document = nullptr;
    std::vector<CChildFrame*> frames;
    CKestrelView* tree = nullptr;
    CMainFrame* main = nullptr;
  };
  SceneStart StartScene() const;
  void PrepareViews();
  void PreparePowder();
  void PrepareIntersection();
  void PrepareHkl();
  // The HKL map at the slice of its brightest cell.
  void ShowBrightestSlice();
  // The colour map of the scene and the brightest cell of the slice it
  // shows (the view is not changed).
  struct BrightestCell {
    CViewColor* view = nullptr;
    int i = 0, j = 0, k = 0;
  };
  BrightestCell FindBrightest() const;
  // The line cut of the intersection scene, once its colour map is there.
  void OpenCut();
  // True once every plot of the document is calculated.
  bool PlotsReady() const;
  void Capture();
  // Notes a moment of the picture's road (KESTREL_TIMING).
  void Mark(const char* what);

  CKestrelApp& app_;
  QString pngPath_;
  bool withDocument_;
  QString scene_;
  int step_ = 0;  // steps of a scene done so far
  std::chrono::steady_clock::time_point deadline_;
  std::chrono::seconds timeout_;
  QTimer poll_;
  bool timing_ = false;
  std::vector<std::pair<const char*, double>> marks_;
};

}  // namespace kestrel
