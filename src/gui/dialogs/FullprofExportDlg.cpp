/*
 * Collects the settings of a Fullprof export: an output folder or the File Directory choice,
 * file-name parts placed around a fixed base name, column options, and further views picked with
 * Multi. The caller reads the getters after exec and calls StoreOptions to keep the folder choice
 * in AppOptions. OK is not wired straight to accept. While File Directory is off and the typed
 * folder is missing, OK creates that folder and leaves the dialog open. UpdateOkLabel keeps the
 * button's label in step with that behaviour.
 */
#include "dialogs/FullprofExportDlg.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "document/settings/AppOptions.h"
#include "dialogs/DialogControls.h"
#include "graphics/shared/CMehrfachDlg.h"

namespace kestrel {

FullprofExport::FullprofExport(AppOptions& options, const QString& baseName, QWidget* parent)
    : QDialog(parent), options_(options) {
  setObjectName(QStringLiteral("158"));
  setWindowTitle(QStringLiteral("Fullprof Export Interface"));
  QString folder = QDir::currentPath();
  // The stored folder is used only when File Directory was off last time and a folder was stored.
  // Otherwise the current working directory is shown.
  if (options.fullprofExportBoolean == 0 && !options.fullprofExportDirectory.empty())
    folder = QString::fromStdString(options.fullprofExportDirectory);
  directory_ = WithId(new QLineEdit(folder), 1455);
  auto* choose = WithId(new QPushButton(QStringLiteral("Directory")), 1158);
  fileDirectory_ = WithId(new QCheckBox(QStringLiteral("File Directory")), 1458);
  // A nonzero fullprofExportBoolean means the box was ticked.
  fileDirectory_->setChecked(options.fullprofExportBoolean != 0);
  prefix_ = WithId(new QLineEdit, 1449);
  auto* base = WithId(new QLabel(baseName), 1454);
  suffix_ = WithId(new QLineEdit, 1450);
  extension_ = WithId(new QLineEdit(QStringLiteral("XY")), 1451);
  allInOne_ = WithId(new QCheckBox(QStringLiteral("All in One")), 1017);
  multiX_ = WithId(new QCheckBox(QStringLiteral("Multi X-Axis")), 1386);
  weight_ = WithId(new QCheckBox(QStringLiteral("Weight")), 1236);
  weight_->setChecked(true);
  emptyAsZero_ = WithId(new QCheckBox(QStringLiteral("Empty Entries as Zero")), 1018);
  delimiter_ = WithId(new QLineEdit, 1510);
  auto* multi = WithId(new QPushButton(QStringLiteral("Multi")), 3);
  // OK is built here rather than by OkCancelButtons because its click goes to OnOk, which may
  // create the folder instead of closing.
  ok_ = WithId(new QPushButton(QStringLiteral("OK")), 1457);
  ok_->setDefault(true);
  auto* cancel = WithId(new QPushButton(QStringLiteral("Cancel")), 2);

  auto* folderRow = new QHBoxLayout;
  folderRow->addWidget(directory_);
  folderRow->addWidget(choose);
  auto* nameRow = new QHBoxLayout;
  nameRow->addWidget(prefix_);
  nameRow->addWidget(base);
  nameRow->addWidget(suffix_);
  nameRow->addWidget(new QLabel(QStringLiteral(".")));
  nameRow->addWidget(extension_);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Directory"), folderRow);
  form->addRow(fileDirectory_);
  form->addRow(QStringLiteral("File name"), nameRow);
  form->addRow(allInOne_);
  form->addRow(multiX_);
  form->addRow(weight_);
  form->addRow(emptyAsZero_);
  form->addRow(QStringLiteral("Delimiter"), delimiter_);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(multi);
  buttons->addStretch();
  buttons->addWidget(ok_);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);

  connect(choose, &QPushButton::clicked, this, [this] {
    const QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("Choose folder"), directory_->text());
    // A cancelled folder chooser returns an empty string, which leaves the text unchanged.
    if (!chosen.isEmpty()) directory_->setText(chosen);
  });
  connect(multi, &QPushButton::clicked, this, &FullprofExport::OnMulti);
  connect(ok_, &QPushButton::clicked, this, &FullprofExport::OnOk);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Both the folder text and the tick decide whether the folder counts as missing, so both refresh
  // the label. The call after these connections labels the button for the starting values.
  connect(directory_, &QLineEdit::textChanged, this, &FullprofExport::UpdateOkLabel);
  connect(fileDirectory_, &QCheckBox::toggled, this, &FullprofExport::UpdateOkLabel);
  UpdateOkLabel();
}

void FullprofExport::UpdateOkLabel() {
  // A folder counts as missing only while File Directory is off. An empty path counts as present,
  // because QDir treats it as the current directory.
  const bool missing = !fileDirectory_->isChecked() && !QDir(directory_->text()).exists();
  ok_->setText(missing ? QStringLiteral("Make Directory") : QStringLiteral("OK"));
}

void FullprofExport::OnOk() {
  if (!fileDirectory_->isChecked() && !QDir(directory_->text()).exists()) {
    // The folder is made and the dialog stays open for a look at it.
    QDir().mkpath(directory_->text());
    UpdateOkLabel();
    return;
  }
  accept();
}

void FullprofExport::OnMulti() {
  CMehrfachDlg chooser(this);
  chooser.heading = QString::fromUtf8("Zusätzlich ausführen");
  chooser.classList = QStringLiteral("CView2D,CView2DPowder,CViewPowder,CViewIntersection");
  if (chooser.exec() != QDialog::Accepted) return;
  // more_ is replaced only when the chooser is accepted, so cancelling keeps the earlier choice.
  // Entries that are not ticked or have no view are dropped.
  more_.clear();
  for (const CWinList::Entry& entry : chooser.Entries())
    if (entry.chosen && entry.view) more_.push_back(entry.view);
}

void FullprofExport::StoreOptions() const {
  options_.fullprofExportBoolean = fileDirectory_->isChecked() ? 1 : 0;
  // The folder is stored only when it was used. With File Directory ticked, the previously stored
  // folder stays.
  if (!fileDirectory_->isChecked()) options_.fullprofExportDirectory = Directory();
}

std::string FullprofExport::Directory() const { return directory_->text().toStdString(); }
bool FullprofExport::FileDirectory() const { return fileDirectory_->isChecked(); }
// The getters convert the widget texts to std::string as UTF-8 at the moment of the call.
std::string FullprofExport::Prefix() const { return prefix_->text().toStdString(); }
std::string FullprofExport::Suffix() const { return suffix_->text().toStdString(); }
std::string FullprofExport::Extension() const { return extension_->text().toStdString(); }
bool FullprofExport::AllInOne() const { return allInOne_->isChecked(); }
bool FullprofExport::MultiX() const { return multiX_->isChecked(); }
bool FullprofExport::Weight() const { return weight_->isChecked(); }
bool FullprofExport::EmptyAsZero() const { return emptyAsZero_->isChecked(); }
std::string FullprofExport::Delimiter() const { return delimiter_->text().toStdString(); }

}  // namespace kestrel
