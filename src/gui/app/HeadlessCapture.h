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
// Scenes of a dialog (HeadlessDialogs.cpp) picture the dialog a menu command
// opens, drawn where it stands over the main window (a dialog as large as the
// window, the instrument editor, alone at the window's size), and cancel it:
// "transformation-dialog" (Data > Detector Transformations), "fit-dialog"
// (Data > Q4 Alignment with the peak list "peaks.txt" of the measurement's
// folder loaded through "Load Peak List"), "export-fullprof" (File > Export
// > Fullprof over the powder diagram), "export-csv" and "export-pov" (File >
// Export > Tuple csv and POV Raytracer over a detector's colour map),
// "instrument-editor" (Options > NXinstrument, with or without a file) and
// "damaged" (the message about a file that does not open). Two scenes
// picture a result: "fit" (the alignment fit started from that dialog, once
// it has ended) and "efficiency" (File > Efficiency > Create Efficiency with
// its dialogs confirmed as they stand, once the calculation has ended).
//
// With the environment variable KESTREL_TIMING set, the seconds since the
// process started are written to standard error when the main window is
// made, when the file's tree is complete, when the scene's views are opened, when the picture is drawn
// (every plot calculated and painted) and when the PNG is written.

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

class QPixmap;
class QWidget;

namespace kestrel {

class CChildFrame;
class CViewColor;
class CKestrelApp;
class CKestrelDoc;
class CKestrelView;
class CMainFrame;
class ModalWatch;

class HeadlessCapture : public QObject {
  Q_OBJECT
 public:
  HeadlessCapture(CKestrelApp& app, QString pngPath, bool withDocument, QString scene = QStringLiteral("main"),
                  std::chrono::seconds timeout = std::chrono::seconds(120));

  ~HeadlessCapture() override;

  void Start();

  // True for the scenes that picture a message box: the program shows its
  // messages as boxes instead of on stderr.
  static bool ShowsMessages(const QString& scene);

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
  // Writes the picture and prints its path; false (and Finished) when it
  // cannot be written.
  bool SavePicture(const QPixmap& picture);

  // The scenes of a dialog and of a result (HeadlessDialogs.cpp).
  static bool IsDialogScene(const QString& scene);
  void StartDialogWatch();
  void PollDialogScene();
  void StartDialogScene();
  void RunCommandLater(int command);
  void AnswerDialog(QWidget* dialog);
  void CaptureDialog(QWidget* dialog);
  bool ResultReady() const;
  void ArrangeResult();
  void Fail(int exitCode, const char* message);
  // The colour map of the first detector beside the tree, active.
  void OpenColorMap();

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
  std::unique_ptr<ModalWatch> watch_;
  bool pictured_ = false;  // a dialog scene's picture is written
  bool answeredSettings_ = false;
};

}  // namespace kestrel
