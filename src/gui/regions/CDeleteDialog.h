#pragma once
// CDeleteDialog ("Delete Dialog", dialog 169): the modeless dialog of the
// region list whose data later calculations leave out. The main window
// creates it once and shows or hides it with "Delete Dialog" (32902); the
// colour views add spheres to it with Shift + double click and mark the
// region points while "Draw It" is set.
//
// The list itself (RegionList) belongs to the main window and is shared
// with the calculations, which take snapshots of it; the dialog changes it
// on the user-interface thread only.

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "regions/Region.h"

class QCheckBox;
class QProgressDialog;
class QTimer;
class QComboBox;
class QLabel;
class QLineEdit;
class QTreeWidget;

namespace kestrel {

class CKestrelDoc;
class CViewColor;
class PeakSearchJob;
class RegionList;

class CDeleteDialog : public QDialog {
  Q_OBJECT
 public:
  // Control ids.
  static constexpr int kTitleId = 1445;
  static constexpr int kDetectorId = 1421;
  static constexpr int kEntryId = 1422;
  static constexpr int kModeId = 1423;
  static constexpr int kNameIds[4] = {1428, 1432, 1435, 1438};
  static constexpr int kFromIds[4] = {1429, 1433, 1436, 1439};
  static constexpr int kToIds[4] = {1197, 1198, 1199, 1200};
  static constexpr int kListId = 1387;
  static constexpr int kDrawItId = 1017;
  static constexpr int kCopyId = 1505;
  static constexpr int kAddPeaksId = 1446;
  static constexpr int kDelAllId = 1490;
  static constexpr int kAddId = 1444;
  static constexpr int kLoadId = 1443;
  static constexpr int kSaveId = 1442;
  // The entry of the detector and entry combo boxes that stands for all.
  static constexpr const char* kAll = "<ALL>";

  explicit CDeleteDialog(std::shared_ptr<RegionList> regions, QWidget* parent = nullptr);
  ~CDeleteDialog() override;

  // The dialog of the program's main window; null before it was first shown.
  static CDeleteDialog* OfMainWindow();

  RegionList& Regions() { return *regions_; }
  // Appends a region (numbered after the last one) and refreshes the list.
  int AddRegion(const Region& region);
  // Number of regions + 1.
  int RegionCount() const;
  // Whether the colour views mark the region points.
  bool DrawIt() const { return drawIt_; }

  // The active document changed (null: none): the title line and the
  // detector and entry lists follow it.
  void SetDocument(CKestrelDoc* document);
  // Where "Add Peaks..." finds the active colour view.
  void SetActiveColourView(std::function<CViewColor*()> find) { activeColourView_ = std::move(find); }

  // Shows the regions again and lets the colour views redraw their markers.
  void RefreshList();

 signals:
  // OK, Escape or the window's close button: the main window hides it.
  void HideRequested();

 protected:
  void closeEvent(QCloseEvent* event) override;

 public:
  void accept() override;
  void reject() override;

 private:
  void BuildControls();
  void FillDocumentLists();
  // Reads "Draw It"; with values also kind, names and numbers into `region`
  // (false with a message when a number cannot be read).
  bool ReadControls(Region* region);
  std::string ComboName(int index) const;
  void OnAdd();
  void OnDelAll();
  void OnCopy();
  void OnAddPeaks();
  // "Add Peaks..." runs as a job; the poll shows its progress and takes its
  // spheres when it ends.
  void PollPeakSearch();
  void CancelPeakSearch();
  void OnLoad();
  void OnSave();
  void RedrawColourViews();

  std::shared_ptr<RegionList> regions_;
  CKestrelDoc* document_ = nullptr;
  std::function<CViewColor*()> activeColourView_;
  bool drawIt_ = false;
  std::shared_ptr<PeakSearchJob> peakJob_;
  std::string peakDetector_, peakEntry_;  // of the regions the search adds
  QTimer* peakPoll_ = nullptr;
  QProgressDialog* peakProgress_ = nullptr;

  QLabel* title_ = nullptr;
  QComboBox* detector_ = nullptr;
  QComboBox* entry_ = nullptr;
  QComboBox* mode_ = nullptr;
  QComboBox* names_[4] = {};
  QLineEdit* from_[4] = {};
  QLineEdit* to_[4] = {};
  QTreeWidget* list_ = nullptr;
  QCheckBox* drawItBox_ = nullptr;
};

}  // namespace kestrel
