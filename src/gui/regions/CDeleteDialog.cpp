/*
 * Runs a modeless dialog over a shared RegionList. The controls describe one region, and the
 * buttons add it, clear the list, copy the list to the clipboard, load or save it in one of three
 * formats, or fill it from a peak search on the active colour view. Every change to the list ends
 * in RefreshList, which rebuilds the table and tells each open colour view to redraw its regions.
 * The peak search runs as a PeakSearchJob polled by a 50 ms timer, one job at a time, with a
 * progress dialog that can cancel it. OK, Cancel and closing the window do not close the dialog;
 * they only emit HideRequested.
 */
#include "regions/CDeleteDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <set>
#include <vector>

#include "app/AppServices.h"
#include "app/AppVersion.h"
#include "app/CMainFrame.h"
#include "app/UserPrompts.h"
#include "document/CKestrelDoc.h"
#include "dialogs/DialogControls.h"
#include "graphics/color/CViewColor.h"
#include "nexus/NXdaten.h"
#include "nexus/NexusTree.h"
#include "parameters/FitParameterDialogs.h"
#include "parameters/ParameterPage.h"
#include "regions/ManipulationFile.h"
#include "regions/PeakSearch.h"
#include "regions/PeakSearchJob.h"
#include "regions/RegionExport.h"
#include "regions/RegionList.h"
#include "regions/RegionNumbers.h"
#include "views/CViewPlus.h"
#include "xml/XmlMessages.h"

namespace kestrel {
namespace {

// Four region fields, then name, from and to for each of the four axes: sixteen columns, in the
// order RefreshList builds the cells.
const char* const kColumns[] = {"Mode",  "DetName", "Entry", "From",  "XAxis", "XFrom", "XTo",   "YAxis",
                                "YFrom", "YTo",     "ZAxis", "ZFrom", "ZTo",   "PAxis", "PFrom", "PTo"};

const QString kXmlFilter = QStringLiteral("Delete File (*.xml)");
const QString kCsvFilter = QStringLiteral("HKL List (*.csv)");
const QString kIntFilter = QStringLiteral("Fullprof Int (*.int)");

// The groups of a class below `group`, depth first; entries are not
// searched inside entries.
void Collect(NXdaten* group, const std::string& className, std::vector<std::string>& names) {
  // Each name is kept once, in the order first found; two entries that each hold a detector
  // "bank1" give "bank1" once. Other classes are searched below a matching group as well.
  for (NXdaten* c = group->FirstChild(); c != nullptr; c = c->NextSibling()) {
    if (!c->IsGroup()) continue;
    if (c->ClassName() == className) {
      if (std::find(names.begin(), names.end(), c->Name()) == names.end()) names.push_back(c->Name());
      if (className == "NXentry") continue;
    }
    Collect(c, className, names);
  }
}

QString Number(double v) { return QString::fromStdString(FixedNumber(v, 6)); }

}  // namespace

CDeleteDialog::CDeleteDialog(std::shared_ptr<RegionList> regions, QWidget* parent)
    : QDialog(parent), regions_(std::move(regions)) {
  setObjectName(QStringLiteral("Dialog169"));
  setWindowTitle(QStringLiteral("Delete Dialog"));
  setModal(false);
  BuildControls();
  // With no document, every field starts with the "-" placeholder.
  SetDocument(nullptr);
  RefreshList();
}

// A search that is still running is asked to cancel when the dialog goes away.
CDeleteDialog::~CDeleteDialog() { CancelPeakSearch(); }

CDeleteDialog* CDeleteDialog::OfMainWindow() {
  auto* frame = qobject_cast<CMainFrame*>(MainWindow());
  return frame != nullptr ? frame->DeleteDialog() : nullptr;
}

void CDeleteDialog::BuildControls() {
  title_ = WithId(new QLabel(this), kTitleId);
  detector_ = WithId(new QComboBox(this), kDetectorId);
  detector_->setEditable(true);
  entry_ = WithId(new QComboBox(this), kEntryId);
  entry_->setEditable(true);
  mode_ = WithId(new QComboBox(this), kModeId);
  std::vector<QString> kinds;
  for (const char* kind : kRegionKinds) kinds.push_back(QString::fromUtf8(kind));
  // The region kinds are listed in alphabetical order, with "Sphere" as the starting choice.
  std::sort(kinds.begin(), kinds.end());
  for (const QString& kind : kinds) mode_->addItem(kind);
  mode_->setCurrentText(QStringLiteral("Sphere"));

  const char* rows[4] = {"X", "Y", "Z", "Parameter"};
  // Only the X axis offers several names; the Parameter axis offers none and starts with empty
  // text.
  const std::vector<std::vector<const char*>> names = {{"H", "TTHS", "Frame"}, {"K"}, {"L"}, {}};
  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(QStringLiteral("Detector"), this), 0, 0);
  grid->addWidget(detector_, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("Entry"), this), 0, 2);
  grid->addWidget(entry_, 0, 3);
  grid->addWidget(new QLabel(QStringLiteral("Mode"), this), 1, 0);
  grid->addWidget(mode_, 1, 1);
  grid->addWidget(new QLabel(QStringLiteral("from"), this), 2, 2);
  grid->addWidget(new QLabel(QStringLiteral("to"), this), 2, 3);
  for (int r = 0; r < 4; ++r) {
    names_[r] = WithId(new QComboBox(this), kNameIds[r]);
    names_[r]->setEditable(true);
    for (const char* name : names[static_cast<std::size_t>(r)]) names_[r]->addItem(QString::fromUtf8(name));
    from_[r] = WithId(new QLineEdit(this), kFromIds[r]);
    to_[r] = WithId(new QLineEdit(this), kToIds[r]);
    grid->addWidget(new QLabel(QString::fromUtf8(rows[r]), this), 3 + r, 0);
    grid->addWidget(names_[r], 3 + r, 1);
    grid->addWidget(from_[r], 3 + r, 2);
    grid->addWidget(to_[r], 3 + r, 3);
  }
  names_[3]->setCurrentText(QString());

  list_ = WithId(new QTreeWidget(this), kListId);
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setAllColumnsShowFocus(true);
  QStringList headers;
  for (const char* column : kColumns) headers << QString::fromUtf8(column);
  list_->setHeaderLabels(headers);
  list_->header()->setDefaultSectionSize(64);
  list_->setMinimumSize(640, 180);

  drawItBox_ = WithId(new QCheckBox(QStringLiteral("Draw It"), this), kDrawItId);
  // The colour views mark the regions as soon as the box changes.
  connect(drawItBox_, &QCheckBox::toggled, this, [this](bool on) {
    // drawIt_ follows the box at once, so the views redraw with the new setting.
    drawIt_ = on;
    RedrawColourViews();
  });

  auto button = [this](const char* text, int id, void (CDeleteDialog::*handler)()) {
    auto* b = new QPushButton(QString::fromUtf8(text), this);
    if (id != 0) b->setObjectName(ControlName(id));
    // With auto-default off, no button becomes the dialog's default, so Enter in an edit presses
    // none of them.
    b->setAutoDefault(false);
    // A button without a handler is shown disabled.
    if (handler != nullptr)
      connect(b, &QPushButton::clicked, this, handler);
    else
      b->setEnabled(false);
    return b;
  };
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(button("Copy", kCopyId, &CDeleteDialog::OnCopy));
  buttons->addWidget(button("Add Peaks...", kAddPeaksId, &CDeleteDialog::OnAddPeaks));
  buttons->addWidget(button("Del All", kDelAllId, &CDeleteDialog::OnDelAll));
  buttons->addWidget(button("Add", kAddId, &CDeleteDialog::OnAdd));
  buttons->addWidget(button("Load", kLoadId, &CDeleteDialog::OnLoad));
  buttons->addWidget(button("Save", kSaveId, &CDeleteDialog::OnSave));
  // Present but without an action.
  for (const char* text : {"Delete", "Apply", "Edit", "Reset"}) {
    QPushButton* b = button(text, 0, nullptr);
    // With no id, these buttons take their own text as object name.
    b->setObjectName(QString::fromUtf8(text));
    buttons->addWidget(b);
  }
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(ControlName(1));
  ok->setAutoDefault(false);
  connect(ok, &QPushButton::clicked, this, &CDeleteDialog::accept);
  buttons->addWidget(ok);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(title_);
  layout->addLayout(grid);
  layout->addWidget(list_, 1);
  layout->addWidget(drawItBox_);
  layout->addLayout(buttons);
}

// ---- document ----

void CDeleteDialog::SetDocument(CKestrelDoc* document) {
  document_ = document;
  FillDocumentLists();
}

void CDeleteDialog::FillDocumentLists() {
  // The current choices are saved before clearing, so that they can be restored below.
  const QString detector = detector_->currentText();
  const QString entry = entry_->currentText();
  detector_->clear();
  entry_->clear();
  // Without a document the "-" placeholders fail to parse, so OnAdd stops at the first one with a
  // not-a-number message.
  if (document_ == nullptr) {
    title_->setText(QStringLiteral("No Document"));
    const QString none = QStringLiteral("-");
    detector_->setEditText(none);
    entry_->setEditText(none);
    for (int r = 0; r < 4; ++r) {
      from_[r]->setText(none);
      to_[r]->setText(none);
    }
    return;
  }
  title_->setText(QString::fromStdString(CViewPlus::DocumentTitle(*document_)));
  std::vector<std::string> detectors;
  std::vector<std::string> entries;
  NexusTree& tree = document_->Tree();
  // An incomplete tree leaves only the kAll entry in both lists.
  if (tree.IsTreeComplete() && tree.Root() != nullptr) {
    Collect(tree.Root(), "NXdetector", detectors);
    Collect(tree.Root(), "NXentry", entries);
  }
  const QString all = QString::fromUtf8(kAll);
  detector_->addItem(all);
  for (const std::string& name : detectors) detector_->addItem(QString::fromStdString(name));
  entry_->addItem(all);
  for (const std::string& name : entries) entry_->addItem(QString::fromStdString(name));
  // A choice that the new document also offers stays.
  const int d = detector_->findText(detector);
  detector_->setCurrentIndex(d >= 0 ? d : 0);
  const int e = entry_->findText(entry);
  entry_->setCurrentIndex(e >= 0 ? e : 0);
  for (int r = 0; r < 4; ++r) {
    // Only the "-" placeholders become 0; numbers already typed are kept.
    if (from_[r]->text() == QStringLiteral("-")) from_[r]->setText(QStringLiteral("0"));
    if (to_[r]->text() == QStringLiteral("-")) to_[r]->setText(QStringLiteral("0"));
  }
}

// ---- list ----

int CDeleteDialog::AddRegion(const Region& region) {
  // Add returns the region's number, which is passed back to the caller.
  const int number = regions_->Add(region);
  RefreshList();
  return number;
}

int CDeleteDialog::RegionCount() const { return regions_->RegionCount(); }

void CDeleteDialog::RefreshList() {
  list_->clear();
  for (const Region& r : regions_->Snapshot()) {
    // Regions numbered -1 are left out of the table.
    if (r.number == -1) continue;
    QStringList cells;
    cells << QString::fromStdString(r.kind) << QString::fromStdString(r.detector) << QString::fromStdString(r.entry)
          << QString::fromStdString(r.fromName);
    for (const RegionAxis* axis : {&r.x, &r.y, &r.z, &r.parameter})
      cells << QString::fromStdString(axis->name) << Number(axis->from) << Number(axis->to);
    list_->addTopLevelItem(new QTreeWidgetItem(cells));
  }
  RedrawColourViews();
}

void CDeleteDialog::RedrawColourViews() {
  for (CViewPlus* view : OpenViews())
    if (auto* colour = dynamic_cast<CViewColor*>(view)) colour->RegionsChanged();
}

// ---- controls ----

std::string CDeleteDialog::ComboName(int index) const {
  // Index 0 reads the detector list; any other index reads the entry list.
  const QComboBox* box = index == 0 ? detector_ : entry_;
  const QString text = box->currentText().trimmed();
  // "<ALL>" (and the "-" shown without a document) is the empty name: all.
  if (text == QString::fromUtf8(kAll) || text == QStringLiteral("-")) return {};
  return text.toStdString();
}

bool CDeleteDialog::ReadControls(Region* region) {
  // drawIt_ is read even when region is null; Copy, Save and OK pass null only for this.
  drawIt_ = drawItBox_->isChecked();
  if (region == nullptr) return true;
  Region r;
  RegionAxis* axes[4] = {&r.x, &r.y, &r.z, &r.parameter};
  // Each axis takes a name and two numbers. The first bad number stops the read and leaves *region
  // untouched.
  for (int a = 0; a < 4; ++a) {
    axes[a]->name = names_[a]->currentText().toStdString();
    for (QLineEdit* edit : {from_[a], to_[a]}) {
      double v = 0.0;
      if (!ParseParameter(edit->text(), v)) {
        ShowMessageBox("\"" + edit->text().toStdString() + "\" is not a number.", ProgramTitle(), QMessageBox::Warning);
        edit->setFocus();
        return false;
      }
      (edit == from_[a] ? axes[a]->from : axes[a]->to) = v;
    }
  }
  r.detector = ComboName(0);
  r.entry = ComboName(1);
  r.kind = mode_->currentText().toStdString();
  *region = r;
  return true;
}

// ---- buttons ----

void CDeleteDialog::OnAdd() {
  Region r;
  if (!ReadControls(&r)) return;
  // A sphere labels its bounds "centre" and "FMHW" and forces the Z name to "L"; every other kind
  // labels them "from" and "to" and sets the parameter name to "-".
  if (r.kind == "Sphere") {
    r.fromName = "centre";
    r.toName = "FMHW";
    r.z.name = "L";
  } else {
    r.fromName = "from";
    r.toName = "to";
    r.parameter.name = "-";
  }
  AddRegion(r);
}

void CDeleteDialog::OnDelAll() {
  regions_->Clear();
  RefreshList();
}

void CDeleteDialog::OnCopy() {
  ReadControls(nullptr);
  // The clipboard gets the whole list; the region in the controls is not added.
  QApplication::clipboard()->setText(QString::fromStdString(RegionClipboardText(regions_->Snapshot())));
}

void CDeleteDialog::OnAddPeaks() {
  ReadControls(nullptr);
  // The callable may be unset, which is treated like having no active colour view.
  CViewColor* view = activeColourView_ ? activeColourView_() : nullptr;
  if (view == nullptr) {
    ShowMessageBox("\"Add Peaks...\" searches the active colour view: please activate one.", ProgramTitle(),
                   QMessageBox::Information);
    return;
  }
  if (!view->IsUpToDate()) {
    ShowMessageBox("Double Map is not up-to-date.", ProgramTitle(), QMessageBox::Information);
    return;
  }
  // The axis names come from the view's transformation mode before the dialog opens.
  const std::array<std::string, 3> axes = PeakAxisNames(view->TransformationMode());
  DeletePeakValues values;  // 0.1, 0.1, 0.1, 10 %, 4 pixels
  CDelPeakDlg ask(values, this);
  if (ask.exec() != QDialog::Accepted) return;
  PeakSearchSettings settings;
  settings.fwhm = {values.fwhmX, values.fwhmY, values.fwhmZ};
  settings.relativeCut = values.relativeCut;
  settings.pixels = values.pixels;
  std::string message;
  if (!CheckPeakSearchSettings(settings, message)) {
    ShowMessageBox(message, ProgramTitle(), QMessageBox::Warning);
    return;
  }
  if (peakJob_) return;  // one search at a time
  auto job = std::make_shared<PeakSearchJob>(view->Map(), settings, axes, view->IntensityFactor());
  // The job copies the map when it is made; if the copy fails, the search ends here with the
  // memory message.
  if (!job->Copied()) {
    ShowMessageBox("There is not enough memory for the peak search.", ProgramTitle(), QMessageBox::Warning);
    return;
  }
  // Detector and entry are fixed at the start, so changing the lists during the search does not
  // change the peaks that are added.
  peakDetector_ = ComboName(0);
  peakEntry_ = ComboName(1);
  peakJob_ = job;
  if (!job->Start("", nullptr)) {
    // peakJob_ is set before Start and cleared again on failure, so a failed start does not block
    // the next search.
    peakJob_.reset();
    ShowMessageBox("The peak search cannot be started.", ProgramTitle(), QMessageBox::Warning);
    return;
  }
  // Add Peaks stays disabled until PollPeakSearch sees the job finish.
  if (auto* button = findChild<QPushButton*>(QString::number(kAddPeaksId))) button->setEnabled(false);
  // The range 0 to 1000 matches Progress() * 1000; a progress of 0.25 shows as 250.
  peakProgress_ = new QProgressDialog(QStringLiteral("Searching the peaks of the colour view..."),
                                      QStringLiteral("Cancel"), 0, 1000, this);
  peakProgress_->setWindowTitle(QStringLiteral("Add Peaks"));
  // The progress dialog appears only after 300 ms. With auto close and reset off, it stays up
  // until the poll deletes it.
  peakProgress_->setMinimumDuration(300);
  peakProgress_->setAutoClose(false);
  peakProgress_->setAutoReset(false);
  connect(peakProgress_, &QProgressDialog::canceled, this, [this] {
    if (peakJob_) peakJob_->Cancel();
  });
  // The timer is made once and reused for later searches.
  if (!peakPoll_) {
    peakPoll_ = new QTimer(this);
    peakPoll_->setInterval(50);
    connect(peakPoll_, &QTimer::timeout, this, &CDeleteDialog::PollPeakSearch);
  }
  peakPoll_->start();
  // The first poll runs at once, so a job that has already finished is handled without waiting for
  // the timer.
  PollPeakSearch();
}

void CDeleteDialog::PollPeakSearch() {
  if (!peakJob_) return;
  if (peakProgress_) peakProgress_->setValue(static_cast<int>(peakJob_->Progress() * 1000));
  // A job that is running or queued keeps the timer polling.
  if (peakJob_->IsRunning() || peakJob_->IsQueued()) return;
  // Moving the job out clears peakJob_, so a new search may start and later polls return early.
  const std::shared_ptr<PeakSearchJob> job = std::move(peakJob_);
  peakPoll_->stop();
  if (peakProgress_) {
    peakProgress_->deleteLater();
    peakProgress_ = nullptr;
  }
  if (auto* button = findChild<QPushButton*>(QString::number(kAddPeaksId))) button->setEnabled(true);
  // A cancelled search adds nothing and shows no message.
  if (job->Cancelled()) return;
  if (!job->Succeeded()) {
    ShowMessageBox(job->Message(), ProgramTitle(), QMessageBox::Warning);
    return;
  }
  // Each peak is a copy, so setting its detector and entry does not change the job's list.
  for (Region peak : job->Peaks()) {
    peak.detector = peakDetector_;
    peak.entry = peakEntry_;
    regions_->Add(peak);
  }
  RefreshList();
}

void CDeleteDialog::CancelPeakSearch() {
  if (peakJob_) peakJob_->Cancel();
}

void CDeleteDialog::OnLoad() {
  // The dialogs start in the current folder, where relative names lead.
  QFileDialog files(this, QStringLiteral("Load"), QDir::currentPath(), QStringLiteral("Delete File (*.xml)"));
  files.setAcceptMode(QFileDialog::AcceptOpen);
  files.setFileMode(QFileDialog::ExistingFile);
  files.setDirectory(QDir::currentPath());
  if (files.exec() != QDialog::Accepted || files.selectedFiles().isEmpty()) return;
  RegionSnapshot read;
  std::string message;
  // If the file cannot be read, the message is shown and the list is left as it was.
  if (!ReadManipulationFile(files.selectedFiles().front().toStdString(), read, message)) {
    ShowMessageBox(message, ProgramTitle(), QMessageBox::Warning);
    return;
  }
  // The regions read are added to the list; regions already there are kept.
  regions_->AddAll(read);
  RefreshList();
}

void CDeleteDialog::OnSave() {
  ReadControls(nullptr);
  QFileDialog files(this, QStringLiteral("Save"), QString(),
                    kXmlFilter + QStringLiteral(";;") + kCsvFilter + QStringLiteral(";;") + kIntFilter);
  files.setAcceptMode(QFileDialog::AcceptSave);
  files.setFileMode(QFileDialog::AnyFile);
  files.setDefaultSuffix(QStringLiteral("xml"));
  files.setDirectory(QDir::currentPath());
  if (files.exec() != QDialog::Accepted || files.selectedFiles().isEmpty()) return;
  const QString file = files.selectedFiles().front();
  // The chosen filter decides the format; a name that ends in the extension
  // of another filter is written in that one's format.
  QString filter = files.selectedNameFilter();
  const QString suffix = QFileInfo(file).suffix().toLower();
  // The suffix overrides the chosen filter; "peaks.csv" is written as an HKL list even with the
  // XML filter selected.
  if (suffix == QStringLiteral("xml")) filter = kXmlFilter;
  if (suffix == QStringLiteral("csv")) filter = kCsvFilter;
  if (suffix == QStringLiteral("int")) filter = kIntFilter;
  const RegionSnapshot regions = regions_->Snapshot();
  std::string message;
  bool written = false;
  if (filter == kCsvFilter) {
    written = WriteTextFile(file.toStdString(), ComposeHklList(regions), message);
  } else if (filter == kIntFilter) {
    written = WriteTextFile(file.toStdString(), ComposeFullprofIntensities(regions), message);
  } else {
    const std::string program = (MainTitle() + QLatin1Char(' ') + VersionText()).toStdString();
    const std::vector<CKestrelDoc*> open = OpenDocuments();
    // The document's path goes into the file only while document_ is still one of the open
    // documents; otherwise an empty path is written.
    const bool known = std::find(open.begin(), open.end(), document_) != open.end();
    written = WriteManipulationFile(file.toStdString(), regions, program, known ? document_->PathName() : std::string(),
                                    message);
  }
  if (!written) ShowMessageBox(message, ProgramTitle(), QMessageBox::Warning);
}

// ---- showing and hiding ----

void CDeleteDialog::accept() {
  // QDialog::accept is not called, so the dialog only asks to be hidden.
  ReadControls(nullptr);
  emit HideRequested();
}

void CDeleteDialog::reject() { emit HideRequested(); }

void CDeleteDialog::closeEvent(QCloseEvent* event) {
  // Ignoring the event keeps the window from closing; hiding is left to whoever handles
  // HideRequested.
  event->ignore();
  emit HideRequested();
}

}  // namespace kestrel
