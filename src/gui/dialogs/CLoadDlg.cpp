/*
 * The open dialog collects a data file, a background file and a detector-correction file. The
 * correction combo lists the non-empty recent files plus the no-efficiency entry, and the list
 * below repeats the same items. A click or Enter on a list entry copies it into the combo. Open
 * starts disabled and is enabled only while the trimmed data-file text is non-empty. The pickers
 * start in the data file's folder, or in startFolder_ while no data file is named. The getters
 * return trimmed text.
 */
#include "app/FileFilters.h"
#include "dialogs/CLoadDlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "document/settings/AppOptions.h"
#include "dialogs/DialogControls.h"

namespace kestrel {
namespace {

QWidget* Row(QWidget* parent, QWidget* field, QPushButton* button) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(field, 1);
  layout->addWidget(button);
  return row;
}

}  // namespace

CLoadDlg::CLoadDlg(const AppOptions& options, const QStringList& recentEfficiencyFiles, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("Dialog157"));
  setWindowTitle(QStringLiteral("Open"));

  dataFile_ = new QLineEdit(this);
  dataFile_->setObjectName(QStringLiteral("DataFile"));
  dataFile_->setMinimumWidth(420);
  dataFile_->setPlaceholderText(QStringLiteral("NeXus (*.nxs *.nx5 *.h5 *.hdf *.hdf5)"));
  auto* browseData = new QPushButton(QStringLiteral("Browse..."), this);
  browseData->setObjectName(QStringLiteral("BrowseData"));
  connect(browseData, &QPushButton::clicked, this, &CLoadDlg::BrowseData);

  background_ = WithId(new QComboBox(this), 1367);
  background_->setEditable(true);
  correction_ = WithId(new QComboBox(this), 1352);
  correction_->setEditable(true);
  // Empty entries are skipped, so the combo and the list never show a blank line.
  for (const QString& file : recentEfficiencyFiles)
    if (!file.isEmpty()) correction_->addItem(file);
  correction_->addItem(QString::fromUtf8(AppOptions::kNoEfficiencyFile));
  list_ = WithId(new QListWidget(this), 1371);
  // The list copies the combo's items after they are all added, so it ends with the no-efficiency
  // entry as well.
  for (int i = 0; i < correction_->count(); ++i) list_->addItem(correction_->itemText(i));
  // The list is sized for about five rows plus its frame and scrolls beyond that.
  list_->setMaximumHeight(list_->sizeHintForRow(0) * 5 + 2 * list_->frameWidth());
  // A click (or Enter) on an entry chooses it; the focus alone does not.
  auto choose = [this](QListWidgetItem* item) {
    if (item) correction_->setEditText(item->text());
  };
  connect(list_, &QListWidget::itemClicked, this, choose);
  connect(list_, &QListWidget::itemActivated, this, choose);
  // With efficiency off, the correction shows "<NONE>"; otherwise it shows the stored efficiency
  // file, whether or not that file is in the list.
  correction_->setEditText(options.useEfficiency ? QString::fromStdString(options.efficiencyFile)
                                                 : QStringLiteral("<NONE>"));
  auto* chooseBackground = WithId(new QPushButton(QStringLiteral("Auswahl..."), this), 1369);
  auto* chooseCorrection = WithId(new QPushButton(QStringLiteral("Auswahl..."), this), 1370);
  connect(chooseBackground, &QPushButton::clicked, this, [this] {
    BrowseInto(background_, QStringLiteral("Untergrund File"), QStringLiteral("*.tbg"), QStringLiteral("tbg"));
  });
  connect(chooseCorrection, &QPushButton::clicked, this, [this] {
    BrowseInto(correction_, QStringLiteral("Korrektur File"), QStringLiteral("*.xml"), QStringLiteral("xml"));
  });

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("NeXus"), Row(this, dataFile_, browseData));
  form->addRow(QStringLiteral("Untergrundfile"), Row(this, background_, chooseBackground));
  form->addRow(QStringLiteral("Detektorkorrekturfile"), Row(this, correction_, chooseCorrection));
  form->addRow(QString(), list_);

  auto* buttons = OkCancelButtons(this, kGermanCancel);
  // Finds the OK button of OkCancelButtons by the name ControlName(1), renames it to Open and
  // starts it disabled, since the data edit starts empty.
  auto* ok = buttons->findChild<QPushButton*>(ControlName(1));
  ok->setText(QStringLiteral("Open"));
  ok->setEnabled(false);
  // Whitespace alone counts as empty. SetDataFile and the picker both change the text, so they
  // enable Open too.
  connect(dataFile_, &QLineEdit::textChanged, ok, [ok](const QString& text) { ok->setEnabled(!text.trimmed().isEmpty()); });

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
}

QString CLoadDlg::DataFile() const { return dataFile_->text().trimmed(); }
QString CLoadDlg::CorrectionFile() const { return correction_->currentText().trimmed(); }
QString CLoadDlg::BackgroundFile() const { return background_->currentText().trimmed(); }
void CLoadDlg::SetDataFile(const QString& file) { dataFile_->setText(file); }

void CLoadDlg::accept() {
  // accept refuses an empty data file on its own, whatever the button state.
  if (DataFile().isEmpty()) return;
  QDialog::accept();
}

void CLoadDlg::BrowseData() {
  // For example, "/d/run/a.nxs" starts the picker in "/d/run"; with no data file it starts in
  // startFolder_.
  const QString folder = DataFile().isEmpty() ? startFolder_ : QFileInfo(DataFile()).absolutePath();
  QFileDialog dialog(this, QStringLiteral("Open"), folder,
                     QString::fromLatin1(kMeasurementFileFilter));
  dialog.setDefaultSuffix(QStringLiteral("nxs"));
  dialog.setFileMode(QFileDialog::ExistingFile);
  // Replacing the text fires textChanged, which enables Open.
  if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
    dataFile_->setText(dialog.selectedFiles().front());
}

void CLoadDlg::BrowseInto(QComboBox* combo, const QString& title, const QString& filter, const QString& suffix) {
  // The picker must not move the process's current directory.
  const QString current = QDir::currentPath();
  // Uses the same start folder rule as BrowseData.
  const QString folder = DataFile().isEmpty() ? startFolder_ : QFileInfo(DataFile()).absolutePath();
  QFileDialog dialog(this, title, folder, filter);
  dialog.setDefaultSuffix(suffix);
  dialog.setFileMode(QFileDialog::ExistingFile);
  if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
    combo->setEditText(dialog.selectedFiles().front());
  // The saved directory is restored after the picker, whether or not a file was chosen.
  QDir::setCurrent(current);
}

}  // namespace kestrel
