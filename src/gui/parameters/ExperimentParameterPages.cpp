/*
 * Builds the five pages of the experiment parameter sheet. Each constructor hands ParameterPage
 * the set and a copy of it made by Copy, lays out its rows, and connects its extra controls only
 * on the view layer, so document-layer controls get no handlers. Sample, Corrections and Detector
 * hold controls beyond the plain set rows and move them in three steps: RefreshExtras fills them
 * from the working copy, CommitExtras reads them back into it, and ApplyExtras copies whatever
 * differs from the working copy into the target set. Handlers that flip a check box first commit
 * pending text, then set the flag, then refresh, so that rewriting the boxes loses no typed edits.
 */
#include "parameters/ExperimentParameterPages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "dialogs/DialogControls.h"
#include "parameters/OtherRotationDlg.h"

namespace kestrel {
namespace {

// Copies the set through its own concrete type T, so a derived set passed by reference is copied
// whole rather than as its base, and returns the copy as an owning base pointer.
template <class T>
std::unique_ptr<ExperimentParameterSet> Copy(const T& set) {
  return std::make_unique<T>(set);
}

// Text of the last axis entry; RefreshExtras and OnAxisChosen both find that entry by this text,
// so they agree only through this constant.
constexpr const char* kOther = "Other...";

}  // namespace

// --- Beam ---

BeamPage::BeamPage(ExperimentParameterBeam& set, CKestrelDoc* document, bool documentLayer, QWidget* parent)
    : ParameterPage(set, Copy(set), 138, document, documentLayer, parent) {
  // Each row is one set entry: the index picks the value in the set, the label heads the row and
  // the four ids name the row's controls.
  AddSetRow(ExperimentParameterBeam::kWavelength, QStringLiteral("Wavelength"), {1051, 1052, 1053, 1054});
  AddSetRow(ExperimentParameterBeam::kMonitor, QStringLiteral("Monitor"), {1056, 1057, 1058, 1059});
  AddSetRow(ExperimentParameterBeam::kCollimation, QStringLiteral("Collimation"), {1061, 1062, 1063, 1064});
  FinishLayout();
}

// --- Lattice ---

LatticePage::LatticePage(ExperimentParameterLattice& set, CKestrelDoc* document, bool documentLayer,
                         QWidget* parent)
    : ParameterPage(set, Copy(set), 136, document, documentLayer, parent) {
  // Labels follow the set's indices from kA onward; the loop adds i to kA, so it relies on a
  // through gamma being six consecutive indices.
  const char* labels[] = {"a", "b", "c", "alpha", "beta", "gamma"};
  for (int i = 0; i < 6; ++i) {
    // Row ids start five apart: for i = 2 (c), base is 1511 and the row's ids are 1511 to 1514.
    const int base = 1501 + 5 * i;
    AddSetRow(ExperimentParameterLattice::kA + i, QString::fromLatin1(labels[i]), {base, base + 1, base + 2, base + 3});
  }
  FinishLayout();
}

// --- Sample ---

SamplePage::SamplePage(ExperimentParameterSample& set, CKestrelDoc* document, bool documentLayer, QWidget* parent)
    : ParameterPage(set, Copy(set), 139, document, documentLayer, parent) {
  // Name: a text row of its own.
  int g = nextGridRow_++;
  // The Name row uses the same five columns as a set row (label, text, use-path box, path, browse
  // button), but is built and connected by hand because the name is a string.
  Grid()->addWidget(new QLabel(QStringLiteral("Name"), this), g, 0);
  name_ = NewEdit(1066, false);
  nameUse_ = NewPathBox(1067);
  namePath_ = NewEdit(1068, false);
  nameBrowse_ = NewBrowse(1069);
  Grid()->addWidget(name_, g, 1);
  Grid()->addWidget(nameUse_, g, 2);
  Grid()->addWidget(namePath_, g, 3);
  Grid()->addWidget(nameBrowse_, g, 4);

  AddSetRow(ExperimentParameterSample::kTemperature, QStringLiteral("Temperature"), {1071, 1072, 1073, 1074});
  AddSetRow(ExperimentParameterSample::kMagneticField, QStringLiteral("Magnetic Field"), {1076, 1077, 1078, 1079});
  AddSetRow(ExperimentParameterSample::kChi1, QStringLiteral("CHI1 / CHI"), {1186, 1017, 1323, 1158});
  AddSetRow(ExperimentParameterSample::kChi2, QStringLiteral("CHI2 / PHI"), {1023, 1322, 1197, 1324});

  // UB matrix: element k in column k / 3, row k % 3.
  AddHeading(QStringLiteral("UB Matrix"));
  // The UB block starts at the current row without advancing it; its path controls share the
  // block's first row, and nextGridRow_ moves past all three rows at the end.
  g = nextGridRow_;
  auto* matrix = new QGridLayout;
  for (int k = 0; k < 9; ++k) {
    // Column-major placement: k = 5 goes to row 2, column 1; the ids come from kUBIds in the same
    // element order.
    ub_[static_cast<std::size_t>(k)] = NewEdit(kUBIds[static_cast<std::size_t>(k)], true);
    matrix->addWidget(ub_[static_cast<std::size_t>(k)], k % 3, k / 3);
  }
  // The 3×3 block spans three grid rows and columns 0 and 1, the label and value columns of the
  // rows above.
  Grid()->addLayout(matrix, g, 0, 3, 2);
  ubUse_ = NewPathBox(1082);
  ubPath_ = NewEdit(1083, false);
  ubBrowse_ = NewBrowse(1084);
  Grid()->addWidget(ubUse_, g, 2);
  Grid()->addWidget(ubPath_, g, 3);
  Grid()->addWidget(ubBrowse_, g, 4);
  nextGridRow_ += 3;

  g = nextGridRow_++;
  Grid()->addWidget(new QLabel(QStringLiteral("Rotation Axis"), this), g, 0);
  axis_ = WithId(new QComboBox(this), kRotationAxisId);
  axis_->addItems({QStringLiteral("OMGS"), QStringLiteral("OMGX"), QStringLiteral("PHIS"), QStringLiteral("ROTATION"),
                   QString::fromLatin1(kOther)});
  // The document layer's axis is shown but cannot be changed; no handler is connected for it
  // either.
  axis_->setEnabled(!documentLayer);
  Grid()->addWidget(axis_, g, 1);

  // Only view-layer pages get handlers, so nothing on a document-layer page writes to its working
  // copy.
  if (!documentLayer) {
    // A read-only box can still fire editingFinished, so the name is written only while the box is
    // editable.
    connect(name_, &QLineEdit::editingFinished, this, [this] {
      if (!name_->isReadOnly()) WorkSample().SetName(name_->text().toStdString());
    });
    connect(namePath_, &QLineEdit::editingFinished, this,
            [this] { WorkSample().SetNamePath(namePath_->text().toStdString()); });
    // Commits pending box edits first because RefreshExtras rewrites every box from the working
    // copy; without it, text typed but not yet committed would be lost.
    connect(nameUse_, &QCheckBox::clicked, this, [this](bool on) {
      CommitExtras();
      WorkSample().SetNameUsePath(on);
      RefreshExtras();
    });
    connect(nameBrowse_, &QPushButton::clicked, this, [this] {
      std::string path;
      // If ChooseNode returns false the working copy is left as it was.
      if (!ChooseNode(path)) return;
      WorkSample().SetNamePath(path);
      RefreshExtras();
    });
    for (QLineEdit* edit : ub_)
      connect(edit, &QLineEdit::editingFinished, this, [this] {
        // Commit then refresh makes the box show the stored value as FormatParameter writes it,
        // or, if ReadNumber refuses the text, the value held before.
        CommitExtras();
        RefreshExtras();
      });
    connect(ubPath_, &QLineEdit::editingFinished, this, [this] { WorkSample().SetUBPath(ubPath_->text().toStdString()); });
    connect(ubUse_, &QCheckBox::clicked, this, [this](bool on) {
      CommitExtras();
      WorkSample().SetUBUsePath(on);
      RefreshExtras();
    });
    connect(ubBrowse_, &QPushButton::clicked, this, [this] {
      std::string path;
      if (!ChooseNode(path)) return;
      WorkSample().SetUBPath(path);
      RefreshExtras();
    });
    // activated fires only on a user choice, not on the setCurrentIndex calls in RefreshExtras, so
    // refreshing cannot loop back into OnAxisChosen.
    connect(axis_, &QComboBox::activated, this, &SamplePage::OnAxisChosen);
  }
  FinishLayout();
}

// The downcasts hold because the constructor gave the base an ExperimentParameterSample and a copy
// of the same type.
ExperimentParameterSample& SamplePage::WorkSample() { return static_cast<ExperimentParameterSample&>(Work()); }
ExperimentParameterSample& SamplePage::TargetSample() { return static_cast<ExperimentParameterSample&>(Target()); }

// Fills the extra controls from the working copy, then re-derives which of them are enabled from
// the two use-path flags.
void SamplePage::RefreshExtras() {
  ExperimentParameterSample& s = WorkSample();
  name_->setText(QString::fromStdString(s.Name()));
  nameUse_->setChecked(s.NameUsePath() != 0);
  namePath_->setText(QString::fromStdString(s.NamePath()));
  SetRowEnabling(name_, nameUse_, namePath_, nameBrowse_);
  for (int k = 0; k < 9; ++k)
    ub_[static_cast<std::size_t>(k)]->setText(FormatParameter(s.UB()[static_cast<std::size_t>(k)]));
  ubUse_->setChecked(s.UBUsePath() != 0);
  ubPath_->setText(QString::fromStdString(s.UBPath()));
  // Each UB element is enabled by the UB use-path box alone; the path box and browse button follow
  // the same box in the next call.
  for (QLineEdit* edit : ub_) SetRowEnabling(edit, ubUse_, nullptr, nullptr);
  SetRowEnabling(nullptr, ubUse_, ubPath_, ubBrowse_);
  // kAxisNone with an empty other-rotation path clears the selection (index -1); with a path it
  // selects the Other... entry. findText also gives -1 for a name not in the list, leaving no
  // selection.
  const int axis = s.RotationAxis();
  if (axis != ExperimentParameterSample::kAxisNone)
    axis_->setCurrentIndex(axis_->findText(QString::fromLatin1(ExperimentParameterSample::AxisName(axis))));
  else
    axis_->setCurrentIndex(s.OtherRotationPath().empty() ? -1 : axis_->findText(QString::fromLatin1(kOther)));
}

// Reads edited boxes into the working copy and returns false if a UB box holds text ReadNumber
// refuses; the document layer commits nothing and reports success.
bool SamplePage::CommitExtras() {
  ExperimentParameterSample& s = WorkSample();
  if (IsDocumentLayer()) return true;
  // Each field is written only when its text differs, so an untouched box never calls a setter.
  if (!name_->isReadOnly() && name_->text().toStdString() != s.Name()) s.SetName(name_->text().toStdString());
  if (namePath_->text().toStdString() != s.NamePath()) s.SetNamePath(namePath_->text().toStdString());
  if (ubPath_->text().toStdString() != s.UBPath()) s.SetUBPath(ubPath_->text().toStdString());
  for (int k = 0; k < 9; ++k) {
    QLineEdit* edit = ub_[static_cast<std::size_t>(k)];
    // Comparing with the formatted stored value skips unchanged boxes, so their values are not
    // re-parsed from rounded text. On the first refused box the method stops; elements before it
    // are already written.
    if (edit->isReadOnly() || edit->text() == FormatParameter(s.UB()[static_cast<std::size_t>(k)])) continue;
    double value = 0.0;
    if (!ReadNumber(edit, value)) return false;
    s.SetUB(k, value);
  }
  return true;
}

void SamplePage::OnAxisChosen(int index) {
  ExperimentParameterSample& s = WorkSample();
  const QString text = axis_->itemText(index);
  if (text == QString::fromLatin1(kOther)) {
    // Other... opens the path dialog preset with the stored path; only OK stores the new path and
    // sets the axis to kAxisNone, which RefreshExtras then shows as Other....
    OtherRotationDlg dialog(s.OtherRotationPath(), this);
    if (dialog.exec() == QDialog::Accepted) {
      s.SetOtherRotationPath(dialog.Path());
      s.SetRotationAxis(ExperimentParameterSample::kAxisNone);
    }
  } else {
    // Finds the axis whose name matches the chosen text among kAxisOMGX through kAxisROTATION; a
    // text matching none leaves the axis unchanged.
    for (int axis = ExperimentParameterSample::kAxisOMGX; axis <= ExperimentParameterSample::kAxisROTATION; ++axis)
      if (text == QString::fromLatin1(ExperimentParameterSample::AxisName(axis))) s.SetRotationAxis(axis);
  }
  // Refreshing also puts the list back to the stored axis when the Other dialog was cancelled.
  RefreshExtras();
}

// Copies each extra field from the working copy into the target only where the two differ, so
// unchanged target fields are not set again; flags go before paths and values, and the rotation
// path before the axis.
void SamplePage::ApplyExtras() {
  ExperimentParameterSample& from = WorkSample();
  ExperimentParameterSample& to = TargetSample();
  if (from.NameUsePath() != to.NameUsePath()) to.SetNameUsePath(from.NameUsePath() != 0);
  if (from.NamePath() != to.NamePath()) to.SetNamePath(from.NamePath());
  if (from.Name() != to.Name()) to.SetName(from.Name());
  if (from.UBUsePath() != to.UBUsePath()) to.SetUBUsePath(from.UBUsePath() != 0);
  if (from.UBPath() != to.UBPath()) to.SetUBPath(from.UBPath());
  for (int k = 0; k < 9; ++k)
    if (from.UB()[static_cast<std::size_t>(k)] != to.UB()[static_cast<std::size_t>(k)])
      to.SetUB(k, from.UB()[static_cast<std::size_t>(k)]);
  if (from.OtherRotationPath() != to.OtherRotationPath()) to.SetOtherRotationPath(from.OtherRotationPath());
  if (from.RotationAxis() != to.RotationAxis()) to.SetRotationAxis(from.RotationAxis());
}

// --- Corrections ---

CorrectionsPage::CorrectionsPage(ExperimentParameterCorrections& set, CKestrelDoc* document, bool documentLayer,
                                 QWidget* parent)
    : ParameterPage(set, Copy(set), 140, document, documentLayer, parent) {
  // The offsets have no "Path" box: their path is kept but never read.
  AddSetRow(ExperimentParameterCorrections::kOmegaOffset, QStringLiteral("Omega (Offset)"), {1088, 0, 1089, 1090});
  AddSetRow(ExperimentParameterCorrections::kPhiOffset, QStringLiteral("Phi (Offset)"), {1092, 0, 1093, 1094});
  AddSetRow(ExperimentParameterCorrections::kBackground, QStringLiteral("Background (const.)"),
            {1096, 1097, 1098, 1099});

  // Background file row: the name box spans columns 1 to 3, the browse button sits in column 4.
  const int g = nextGridRow_++;
  Grid()->addWidget(new QLabel(QStringLiteral("Background File"), this), g, 0);
  backgroundFile_ = NewEdit(1102, false);
  Grid()->addWidget(backgroundFile_, g, 1, 1, 3);
  QPushButton* browse = NewBrowse(1103);
  Grid()->addWidget(browse, g, 4);
  auto* load = WithId(new QPushButton(QStringLiteral("Load File"), this), 1105);
  // No calculation reads a background file yet.
  load->setEnabled(false);
  // The Load button gets a row of its own, right-aligned across columns 3 and 4.
  Grid()->addWidget(load, nextGridRow_++, 3, 1, 2, Qt::AlignRight);
  if (!documentLayer)
    connect(browse, &QPushButton::clicked, this, [this] {
      // The file dialog may change the process's working directory, so it is saved here and
      // restored afterwards.
      const QString current = QDir::currentPath();
      const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Background File"), backgroundFile_->text(),
                                                        QStringLiteral("*.tbg"));
      QDir::setCurrent(current);
      // An empty name means the dialog was cancelled and the box keeps its text; the choice
      // reaches the working copy only when CommitExtras runs.
      if (!file.isEmpty()) backgroundFile_->setText(file);
    });

  // The beta row is shown but not used.
  const int before = nextGridRow_;
  // before holds the row AddSetRow is about to fill, so the loop below reaches exactly the beta
  // row's widgets.
  AddSetRow(ExperimentParameterCorrections::kBeta, QStringLiteral("beta"), {1106, 1107, 1108, 1109});
  for (int column = 0; column < 5; ++column)
    if (QLayoutItem* item = Grid()->itemAtPosition(before, column))
      if (item->widget()) item->widget()->setEnabled(false);
  FinishLayout();
}

void CorrectionsPage::RefreshExtras() {
  // The beta controls are found by object name; findChild gives null for an id with no control,
  // and that id is skipped.
  backgroundFile_->setText(QString::fromStdString(static_cast<ExperimentParameterCorrections&>(Work()).BackgroundFile()));
  // The beta row stays disabled whatever the "Path" rule says.
  for (int id : {1106, 1107, 1108, 1109})
    if (auto* w = findChild<QWidget*>(ControlName(id))) w->setEnabled(false);
}

// Stores the trimmed file name; nothing here can be refused, so it always succeeds.
bool CorrectionsPage::CommitExtras() {
  if (!IsDocumentLayer())
    static_cast<ExperimentParameterCorrections&>(Work()).SetBackgroundFile(backgroundFile_->text().trimmed().toStdString());
  return true;
}

// Copies the background file name into the target only when it differs.
void CorrectionsPage::ApplyExtras() {
  auto& from = static_cast<ExperimentParameterCorrections&>(Work());
  auto& to = static_cast<ExperimentParameterCorrections&>(Target());
  if (from.BackgroundFile() != to.BackgroundFile()) to.SetBackgroundFile(from.BackgroundFile());
}

// --- Detector ---

DetectorPage::DetectorPage(ExperimentParameterDetector& set, CKestrelDoc* document, bool documentLayer,
                           QWidget* parent)
    : ParameterPage(set, Copy(set), 141, document, documentLayer, parent) {
  int g = nextGridRow_++;
  Grid()->addWidget(new QLabel(QStringLiteral("NeXus Path"), this), g, 0);
  // The NeXus path is display-only on both layers: read-only, filled by RefreshExtras, and never
  // committed or applied.
  groupPath_ = WithId(new QLineEdit(this), 1140);
  groupPath_->setReadOnly(true);
  Grid()->addWidget(groupPath_, g, 1, 1, 4);

  using D = ExperimentParameterDetector;
  AddHeading(QStringLiteral("Reference Channel"));
  AddSetRow(D::kReferenceX, QStringLiteral("X"), {1111, 1112, 1113, 1114});
  AddSetRow(D::kReferenceY, QStringLiteral("Y"), {1116, 1117, 1118, 1119});
  AddHeading(QStringLiteral("Pixelsize"));
  AddSetRow(D::kPixelSizeX, QStringLiteral("X"), {1121, 1122, 1123, 1124});
  AddSetRow(D::kPixelSizeY, QStringLiteral("Y"), {1126, 1127, 1128, 1129});
  AddHeading(QStringLiteral("Geometry"));
  AddSetRow(D::kPixelsX, QStringLiteral("Pixel X"), {1531, 1532, 1533, 1534});
  AddSetRow(D::kPixelsY, QStringLiteral("Pixel Y"), {1536, 1537, 1538, 1539});
  AddSetRow(D::kDistance, QStringLiteral("Dist. S-D"), {1131, 1132, 1133, 1134});
  AddHeading(QStringLiteral("Active Window"));
  AddSetRow(D::kWindowX1, QStringLiteral("W X1"), {1541, 1542, 1543, 1544});
  AddSetRow(D::kWindowX2, QStringLiteral("W X2"), {1546, 1547, 1548, 1549});
  AddSetRow(D::kWindowY1, QStringLiteral("W Y1"), {1142, 1143, 1144, 1145});
  AddSetRow(D::kWindowY2, QStringLiteral("W Y2"), {1147, 1148, 1149, 1150});
  AddHeading(QStringLiteral("Corrections"));
  // The Efficiency row leaves column 1 empty; it holds only the Use box, path box and browse
  // button.
  g = nextGridRow_++;
  Grid()->addWidget(new QLabel(QStringLiteral("Efficiency"), this), g, 0);
  useEfficiency_ = NewPathBox(1137, QStringLiteral("Use"));
  efficiencyPath_ = NewEdit(1138, false);
  efficiencyBrowse_ = NewBrowse(1139);
  Grid()->addWidget(useEfficiency_, g, 2);
  Grid()->addWidget(efficiencyPath_, g, 3);
  Grid()->addWidget(efficiencyBrowse_, g, 4);
  if (!documentLayer) {
    // Commits the typed path first, as on the Sample page, so the refresh after setting the flag
    // does not wipe it.
    connect(useEfficiency_, &QCheckBox::clicked, this, [this](bool on) {
      CommitExtras();
      WorkDetector().SetUseEfficiency(on);
      RefreshExtras();
    });
    // Leaving the path box commits it at once, so a later Use click or OK sees the typed path.
    connect(efficiencyPath_, &QLineEdit::editingFinished, this, [this] { CommitExtras(); });
    connect(efficiencyBrowse_, &QPushButton::clicked, this, [this] {
      std::string path;
      if (!ChooseNode(path)) return;
      WorkDetector().SetEfficiencyPath(path);
      RefreshExtras();
    });
  }
  FinishLayout();
}

ExperimentParameterDetector& DetectorPage::WorkDetector() { return static_cast<ExperimentParameterDetector&>(Work()); }

void DetectorPage::RefreshExtras() {
  const ExperimentParameterDetector& d = WorkDetector();
  groupPath_->setText(QString::fromStdString(d.GroupPath()));
  useEfficiency_->setChecked(d.UseEfficiency() != 0);
  efficiencyPath_->setText(QString::fromStdString(d.EfficiencyPath()));
  // The path box and browse button follow the Use box; there is no value box to enable.
  SetRowEnabling(nullptr, useEfficiency_, efficiencyPath_, efficiencyBrowse_);
}

bool DetectorPage::CommitExtras() {
  if (IsDocumentLayer()) return true;
  // Trimmed, so " a/b " and "a/b" count as the same path and cause no write.
  const std::string path = efficiencyPath_->text().trimmed().toStdString();
  if (path != WorkDetector().EfficiencyPath()) WorkDetector().SetEfficiencyPath(path);
  return true;
}

// Copies the efficiency path, then the Use flag, each only where they differ.
void DetectorPage::ApplyExtras() {
  const auto& from = WorkDetector();
  auto& to = static_cast<ExperimentParameterDetector&>(Target());
  if (from.EfficiencyPath() != to.EfficiencyPath()) to.SetEfficiencyPath(from.EfficiencyPath());
  if (from.UseEfficiency() != to.UseEfficiency()) to.SetUseEfficiency(from.UseEfficiency() != 0);
}

}  // namespace kestrel
