/*
 * Builds and runs the alignment fit's settings dialog over a shared settings holder. The
 * constructor lays out the controls with Build and copies the holder's record into them with
 * ShowSettings. ReadControls goes the other way: it parses every field and writes the whole record
 * back with one Set, stopping at the first field that fails. OK, Save, the peak-list load and the
 * detector and line editors all call ReadControls first; Load does not, so typed values that were
 * not yet read are replaced by the file's. FillLists rebuilds both lists from the holder after
 * each change, and RunOnce opens the dialog only until it has been accepted once.
 */
#include "fit/FitQ4Dlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "app/AppServices.h"
#include "support/FormatText.h"
#include "support/KestrelVersion.h"
#include "app/UserPrompts.h"
#include "dialogs/DialogControls.h"
#include "fit/FitQ4File.h"
#include "numeric/Empty.h"
#include "parameters/FitParameterDialogs.h"
#include "parameters/ParameterPage.h"
#include "views/CViewEdit.h"

namespace kestrel {
namespace {

// Every value field is made here and capped at 110 pixels wide, so the grid's value column stays
// narrow.
QLineEdit* Edit(QWidget* parent, int id) {
  auto* edit = WithId(new QLineEdit(parent), id);
  edit->setMaximumWidth(110);
  return edit;
}

QCheckBox* Box(QWidget* parent, int id, const QString& text) { return WithId(new QCheckBox(text, parent), id); }

// Accepts only text that ParseParameter turns into a finite value other than EMPTY. On failure it
// warns, puts the focus on the field so the user lands on the bad entry, and leaves `value`
// unchanged.
bool ReadNumber(QLineEdit* edit, double& value) {
  double v = 0;
  if (!ParseParameter(edit->text(), v) || v == EMPTY || !std::isfinite(v)) {
    ShowMessageBox("\"" + edit->text().toStdString() + "\" is not a number.", ProgramTitle(), QMessageBox::Warning);
    edit->setFocus();
    return false;
  }
  value = v;
  return true;
}

// The text is trimmed and parsed as a base-10 int. A value out of range fails just like a
// non-number: with low 1, "0" in the step field is rejected. `value` is written only on success.
bool ReadWhole(QLineEdit* edit, int& value, int low, int high) {
  bool ok = false;
  const int v = edit->text().trimmed().toInt(&ok);
  if (!ok || v < low || v > high) {
    ShowMessageBox(FormatText("\"%s\" is not a whole number from %d to %d.", edit->text().toStdString().c_str(), low,
                              high),
                   ProgramTitle(), QMessageBox::Warning);
    edit->setFocus();
    return false;
  }
  value = v;
  return true;
}

// A three-state box: checked 1, cleared 0, undetermined -1.
int Tri(const QCheckBox* box) {
  // PartiallyChecked falls into the default case; ApplyChanges reads the resulting -1 as "leave
  // this flag unchanged".
  switch (box->checkState()) {
    case Qt::Checked: return 1;
    case Qt::Unchecked: return 0;
    default: return -1;
  }
}

}  // namespace

// Build must run before ShowSettings, because ShowSettings writes into the controls that Build
// creates.
FitQ4Dlg::FitQ4Dlg(std::shared_ptr<Q4FitSettingsHolder> settings, int detectors, CViewEdit* pane, QWidget* parent)
    : QDialog(parent), settings_(std::move(settings)), detectors_(detectors), pane_(pane) {
  // A null holder is replaced by one that holds the defaults, so settings_ is never null after
  // construction.
  if (!settings_) settings_ = std::make_shared<Q4FitSettingsHolder>(FitQ4Settings::Defaults());
  setObjectName(QStringLiteral("Dialog146"));
  setWindowTitle(QStringLiteral("Q4 Alignment Fit"));
  Build();
  ShowSettings();
}

void FitQ4Dlg::Build() {
  auto* global = new QGridLayout;
  // Each fit row puts its checkbox in column 0 and its value field in column 1. The two
  // "constrain" boxes later fill column 2 of rows 2 and 4, beside Offset Y and Pixelsize Y.
  auto row = [&](int r, QCheckBox*& box, int boxId, const char* text, QLineEdit*& edit, int editId) {
    box = Box(this, boxId, QString::fromUtf8(text));
    edit = Edit(this, editId);
    global->addWidget(box, r, 0);
    global->addWidget(edit, r, 1);
  };
  row(0, fitYsd_, 1017, "YSD", ysd_, 1165);
  row(1, fitOffsetX_, 1169, "Offset X", offsetX_, 1023);
  row(2, fitOffsetY_, 1171, "Offset Y", offsetY_, 1166);
  row(3, fitPixelX_, 1170, "Pixelsize X", pixelX_, 1167);
  row(4, fitPixelY_, 1172, "Pixelsize Y", pixelY_, 1168);
  row(5, fitWavelength_, 1173, "Wavelength", wavelength_, 1174);
  offsetYConstrain_ = Box(this, 1199, QStringLiteral("constrain"));
  pixelYConstrain_ = Box(this, 1200, QStringLiteral("constrain"));
  global->addWidget(offsetYConstrain_, 2, 2);
  global->addWidget(pixelYConstrain_, 4, 2);
  singleThread_ = Box(this, 1386, QStringLiteral("Only Single Thread"));
  layerMode_ = Box(this, 1387, QStringLiteral("Fit Layer"));
  global->addWidget(singleThread_, 6, 0);
  global->addWidget(layerMode_, 6, 1);

  auto* run = new QGridLayout;
  // The run settings have no fit flag, so they get a plain label in place of a checkbox.
  auto field = [&](int r, const char* text, QLineEdit*& edit, int id) {
    edit = Edit(this, id);
    run->addWidget(new QLabel(QString::fromUtf8(text), this), r, 0);
    run->addWidget(edit, r, 1);
  };
  field(0, "Lagrange P.", lambda_, 1186);
  field(1, "Max. Iterations", iterations_, 1192);
  field(2, "Step size", step_, 1197);
  field(3, "TTH Min", tthMin_, 1219);
  field(4, "TTH Max", tthMax_, 1220);
  field(5, "Use Peaks", usedPeaks_, 1196);
  onlyCalculation_ = Box(this, 1188, QStringLiteral("Only one calculation"));
  repeat_ = Box(this, 1218, QStringLiteral("Repeat with step size 1"));
  run->addWidget(onlyCalculation_, 6, 0, 1, 2);
  run->addWidget(repeat_, 7, 0, 1, 2);

  detectorList_ = WithId(new QListWidget(this), 1159);
  detectorList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  peakList_ = WithId(new QListWidget(this), 1160);
  peakList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // A double-click opens the editor for every selected row, not only the clicked one; the extended
  // selection mode allows picking several rows.
  connect(detectorList_, &QListWidget::itemDoubleClicked, this, [this] { EditDetectors(); });
  connect(peakList_, &QListWidget::itemDoubleClicked, this, [this] { EditPeaks(); });

  auto* loadPeaks = WithId(new QPushButton(QStringLiteral("Load Peak List"), this), 1163);
  connect(loadPeaks, &QPushButton::clicked, this, [this] {
    const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Load Peak List"), StartFolder(),
                                                      QStringLiteral("Peak list (*.txt *.dat);;All files (*)"));
    // An empty name means the picker was cancelled.
    if (!file.isEmpty()) LoadPeakListFile(file);
  });

  auto* change = new QGroupBox(QStringLiteral("Change all ..."), this);
  allFwhmX_ = Box(change, 1236, QStringLiteral("FWHMX"));
  allFwhmY_ = Box(change, 1243, QStringLiteral("FWHMY"));
  allConstrain_ = Box(change, 1244, QStringLiteral("Constrain"));
  allIntensity_ = Box(change, 1241, QStringLiteral("Intensity"));
  // The four boxes start undetermined, so Apply Changes leaves every flag alone until the user
  // sets a box to checked or cleared.
  for (QCheckBox* box : {allFwhmX_, allFwhmY_, allConstrain_, allIntensity_}) {
    box->setTristate(true);
    box->setCheckState(Qt::PartiallyChecked);
  }
  auto* apply = WithId(new QPushButton(QStringLiteral("Apply Changes"), change), 1245);
  connect(apply, &QPushButton::clicked, this, [this] { ApplyChanges(); });
  auto* changeLayout = new QHBoxLayout(change);
  for (QWidget* w : std::initializer_list<QWidget*>{allFwhmX_, allFwhmY_, allConstrain_, allIntensity_, apply})
    changeLayout->addWidget(w);

  auto* save = WithId(new QPushButton(QStringLiteral("Save"), this), 1215);
  auto* load = WithId(new QPushButton(QStringLiteral("Load"), this), 1217);
  auto* update = WithId(new QPushButton(QStringLiteral("Update"), this), 1158);
  // Update is created disabled and gets no click handler.
  update->setEnabled(false);
  connect(save, &QPushButton::clicked, this, [this] {
    // The controls are read first, so the file holds what the dialog shows; a bad field stops the
    // save before the picker opens.
    if (!ReadControls()) return;
    const QString file = QFileDialog::getSaveFileName(this, QStringLiteral("Save"), StartFolder(),
                                                      QStringLiteral("Alignment file (*.xml)"));
    if (!file.isEmpty()) SaveFile(file);
  });
  connect(load, &QPushButton::clicked, this, [this] {
    const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Load"), StartFolder(),
                                                      QStringLiteral("Alignment file (*.xml)"));
    if (!file.isEmpty()) LoadFile(file);
  });

  auto* columns = new QHBoxLayout;
  auto* left = new QVBoxLayout;
  left->addLayout(global);
  left->addLayout(run);
  left->addStretch();
  auto* right = new QVBoxLayout;
  right->addWidget(new QLabel(QStringLiteral("Detector Parameter"), this));
  right->addWidget(detectorList_);
  right->addWidget(new QLabel(QStringLiteral("Peak List -> Use Peaks:"), this));
  right->addWidget(peakList_);
  auto* fileRow = new QHBoxLayout;
  for (QWidget* w : std::initializer_list<QWidget*>{loadPeaks, save, load, update}) fileRow->addWidget(w);
  right->addLayout(fileRow);
  right->addWidget(change);
  columns->addLayout(left);
  // The stretch factor gives the right column, with the lists, the extra width.
  columns->addLayout(right, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(columns);
  layout->addWidget(OkCancelButtons(this));
}

void FitQ4Dlg::ShowSettings() {
  // Works on a copy from Get and never changes the holder. For each flag, any nonzero value checks
  // its box.
  const FitQ4Settings s = settings_->Get();
  auto set = [](QCheckBox* box, QLineEdit* edit, int fit, double value) {
    box->setChecked(fit != 0);
    edit->setText(FormatParameter(value));
  };
  set(fitYsd_, ysd_, s.fitYsd, s.ysd);
  set(fitOffsetX_, offsetX_, s.fitOffsetX, s.offsetX);
  set(fitOffsetY_, offsetY_, s.fitOffsetY, s.offsetY);
  set(fitPixelX_, pixelX_, s.fitPixelX, s.pixelX);
  set(fitPixelY_, pixelY_, s.fitPixelY, s.pixelY);
  set(fitWavelength_, wavelength_, s.fitWavelength, s.wavelength);
  offsetYConstrain_->setChecked(s.offsetYConstrain != 0);
  pixelYConstrain_->setChecked(s.pixelYConstrain != 0);
  singleThread_->setChecked(s.onlySingleThread != 0);
  layerMode_->setChecked(s.layerMode != 0);
  lambda_->setText(FormatParameter(s.startLambda));
  // The whole-number settings are written with QString::number, so ReadWhole can read them back.
  iterations_->setText(QString::number(s.maxIterations));
  step_->setText(QString::number(s.pointStep));
  tthMin_->setText(FormatParameter(s.tthMin));
  tthMax_->setText(FormatParameter(s.tthMax));
  usedPeaks_->setText(QString::number(s.usedPeaks));
  onlyCalculation_->setChecked(s.onlyCalculation != 0);
  repeat_->setChecked(s.repeatWithOne != 0);
  FillLists();
}

void FitQ4Dlg::FillLists() {
  const FitQ4Settings s = settings_->Get();
  detectorList_->clear();
  // The row count is the document's detector count clamped to the range 1 to kQ4Detectors; with 0
  // detectors, one row is still shown. Row d is detector d, which EditDetectors relies on.
  for (int d = 0; d < std::min(std::max(detectors_, 1), kQ4Detectors); ++d) {
    const Q4DetectorSettings& det = s.detectors[static_cast<std::size_t>(d)];
    detectorList_->addItem(QString::fromStdString(FormatText("Off:%2.3f  Fak:%2.3f, Eff:%2.3f, BG:%2.3f)",
                                                             det.angleOffset, det.angleFactor, det.efficiency,
                                                             det.background)));
  }
  peakList_->clear();
  // Only the first usedPeaks lines are listed, capped at kQ4Peaks. Row j stays line j, so
  // EditPeaks can index the lines by row.
  for (int j = 0; j < std::min(s.usedPeaks, kQ4Peaks); ++j) {
    const Q4PeakSettings& peak = s.peaks[static_cast<std::size_t>(j)];
    // A position of -1 is shown as "-" rather than skipped, which keeps the rows aligned with the
    // line indices.
    if (peak.position == -1) {
      peakList_->addItem(QStringLiteral("-"));
      continue;
    }
    std::string line = FormatText("%2.3f Å (x:%2.3f, y:%2.3f, I:%2.3f)", peak.position, peak.fwhmX, peak.fwhmY,
                                  peak.intensity);
    // When TwoTheta is negative, the angle part of the row is left off.
    const double tth = s.TwoTheta(j);
    if (tth >= 0) line += FormatText(" -> %2.3f°", tth);
    peakList_->addItem(QString::fromStdString(line));
  }
}

bool FitQ4Dlg::ReadControls() {
  FitQ4Settings s = settings_->Get();
  // The short-circuit chain stops at the first bad field, which then has a message and the focus.
  // The holder stays untouched because Set comes only at the end. The ranges are 0 to 10000000
  // iterations, 1 to 1000000000 for the step, and 0 to kQ4Peaks used peaks.
  if (!ReadNumber(ysd_, s.ysd) || !ReadNumber(offsetX_, s.offsetX) || !ReadNumber(offsetY_, s.offsetY) ||
      !ReadNumber(pixelX_, s.pixelX) || !ReadNumber(pixelY_, s.pixelY) || !ReadNumber(wavelength_, s.wavelength) ||
      !ReadNumber(lambda_, s.startLambda) || !ReadWhole(iterations_, s.maxIterations, 0, 10000000) ||
      !ReadWhole(step_, s.pointStep, 1, 1000000000) || !ReadNumber(tthMin_, s.tthMin) ||
      !ReadNumber(tthMax_, s.tthMax) || !ReadWhole(usedPeaks_, s.usedPeaks, 0, kQ4Peaks))
    return false;
  s.fitYsd = fitYsd_->isChecked();
  s.fitOffsetX = fitOffsetX_->isChecked();
  s.fitOffsetY = fitOffsetY_->isChecked();
  s.fitPixelX = fitPixelX_->isChecked();
  s.fitPixelY = fitPixelY_->isChecked();
  s.fitWavelength = fitWavelength_->isChecked();
  s.offsetYConstrain = offsetYConstrain_->isChecked();
  s.pixelYConstrain = pixelYConstrain_->isChecked();
  s.onlySingleThread = singleThread_->isChecked();
  s.layerMode = layerMode_->isChecked();
  s.onlyCalculation = onlyCalculation_->isChecked();
  s.repeatWithOne = repeat_->isChecked();
  // The record starts as the copy taken at the top, so the detector and line records pass through
  // this one Set unchanged.
  settings_->Set(s);
  return true;
}

int FitQ4Dlg::RunOnce() {
  // Returns -1 once the dialog has been accepted, or while exec is still running, as in a nested
  // call made during an open turn.
  if (accepted_ || running_) return -1;
  // The record is shown fresh on each turn, since it may have changed in the holder between turns.
  ShowSettings();
  running_ = true;
  // exec returns QDialog::Accepted (1) or Rejected (0).
  const int result = exec();
  running_ = false;
  return result;
}

void FitQ4Dlg::accept() {
  if (!ReadControls()) return;
  // ActiveLines is checked after ReadControls, so the count uses the values just typed. With no
  // active line the dialog stays open and accepted_ stays false.
  if (settings_->Get().ActiveLines() == 0) {
    ShowMessageBox("No powder line is selected: load a peak list or give the lines' positions and intensities.",
                   ProgramTitle(), QMessageBox::Warning);
    return;
  }
  // accepted_ is set before QDialog::accept, so later RunOnce calls return -1.
  accepted_ = true;
  QDialog::accept();
}

bool FitQ4Dlg::LoadPeakListFile(const QString& path) {
  // The fields are read first because the whole record is set again below. LoadPeakList fills a
  // copy, and the holder is updated only when that succeeds.
  if (!ReadControls()) return false;
  FitQ4Settings s = settings_->Get();
  std::string message;
  if (!LoadPeakList(path.toStdString(), s, message)) {
    ShowMessageBox(message, ProgramTitle(), QMessageBox::Warning);
    return false;
  }
  settings_->Set(s);
  FillLists();
  return true;
}

bool FitQ4Dlg::SaveFile(const QString& path) {
  const std::string program = "Kestrel " + std::string(kKestrelVersion);
  const QMainWindow* main = MainWindow();
  // The main window's title is stored in the file; with no main window the title is "Kestrel".
  const std::string title = main ? main->windowTitle().toStdString() : std::string("Kestrel");
  std::string protocol;
  if (pane_) {
    QString text = pane_->Text();
    // Line ends in the saved protocol become CR LF.
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    protocol = text.toStdString();
  }
  std::string message;
  // The argument `pane_ != nullptr` lets the file tell an empty protocol from a pane apart from
  // having no pane at all. This method does not read the controls itself; the Save button does
  // that first.
  if (!SaveQ4FitFile(path.toStdString(), settings_->Get(), program, title, protocol, pane_ != nullptr, message)) {
    ShowMessageBox(message, ProgramTitle(), QMessageBox::Warning);
    return false;
  }
  return true;
}

bool FitQ4Dlg::LoadFile(const QString& path) {
  FitQ4Settings s = settings_->Get();
  // LoadQ4FitFile fills a copy, so on failure the copy is dropped and the holder keeps its record.
  const Q4FitFileLoad load = LoadQ4FitFile(path.toStdString(), s);
  if (!load.ok) {
    ShowMessageBox(load.message, ProgramTitle(), QMessageBox::Warning);
    return false;
  }
  settings_->Set(s);
  // The load's report is appended to the pane. ShowSettings then replaces every control, including
  // edits that were never read.
  if (pane_) pane_->AppendText(load.paneText, true);
  ShowSettings();
  return true;
}

void FitQ4Dlg::ApplyChanges() {
  // Each box gives 1, 0 or -1, and -1 leaves that flag as it is on every line. For example, FWHMX
  // checked with the other boxes undetermined sets fitFwhmX to 1 on each used line and changes
  // nothing else.
  const int fwhmX = Tri(allFwhmX_), fwhmY = Tri(allFwhmY_), constrain = Tri(allConstrain_), intensity = Tri(allIntensity_);
  settings_->Update([&](FitQ4Settings& s) {
    for (int j = 0; j < std::min(s.usedPeaks, kQ4Peaks); ++j) {
      Q4PeakSettings& peak = s.peaks[static_cast<std::size_t>(j)];
      // Unused lines (position -1) and lines with zero intensity are skipped.
      if (peak.position == -1 || peak.intensity == 0) continue;
      if (fwhmX >= 0) peak.fitFwhmX = fwhmX;
      if (fwhmY >= 0) peak.fitFwhmY = fwhmY;
      if (constrain >= 0) peak.constrain = constrain;
      if (intensity >= 0) peak.fitIntensity = intensity;
    }
  });
  FillLists();
}

// Reads the fields first, copies the selected detectors, lets EditEach edit the copies through
// pointers, and writes the copies back by row. With nothing selected, nothing is written back.
void FitQ4Dlg::EditDetectors() {
  if (!ReadControls()) return;
  const FitQ4Settings s = settings_->Get();
  std::vector<Q4DetectorSettings> values;
  std::vector<int> rows;
  for (int d = 0; d < detectorList_->count() && d < kQ4Detectors; ++d) {
    if (!detectorList_->item(d)->isSelected()) continue;
    values.push_back(s.detectors[static_cast<std::size_t>(d)]);
    rows.push_back(d);
  }
  std::vector<Q4DetectorSettings*> records;
  // The pointers into `values` stay valid because `values` is not resized after this loop.
  for (auto& v : values) records.push_back(&v);
  EditEach<DetectorFitParameter>(records, this);
  // Each copy goes back to the slot of the row it came from.
  settings_->Update([&](FitQ4Settings& t) {
    for (std::size_t k = 0; k < rows.size(); ++k) t.detectors[static_cast<std::size_t>(rows[k])] = values[k];
  });
  FillLists();
}

// Works like EditDetectors on the selected lines; "-" rows of unused lines can be selected and
// edited too.
void FitQ4Dlg::EditPeaks() {
  if (!ReadControls()) return;
  const FitQ4Settings s = settings_->Get();
  std::vector<Q4PeakSettings> values;
  std::vector<int> rows;
  for (int j = 0; j < peakList_->count() && j < kQ4Peaks; ++j) {
    if (!peakList_->item(j)->isSelected()) continue;
    values.push_back(s.peaks[static_cast<std::size_t>(j)]);
    rows.push_back(j);
  }
  std::vector<Q4PeakSettings*> records;
  for (auto& v : values) records.push_back(&v);
  EditEach<PeakFitParameter>(records, this);
  settings_->Update([&](FitQ4Settings& t) {
    for (std::size_t k = 0; k < rows.size(); ++k) t.peaks[static_cast<std::size_t>(rows[k])] = values[k];
  });
  FillLists();
}

// Without a pane this returns an empty string, and QFileDialog then starts in the working
// directory.
QString FitQ4Dlg::StartFolder() const { return pane_ != nullptr ? DocumentFolder(pane_->Document()) : QString(); }

}  // namespace kestrel
