/*
 * Builds the two option dialogs that edit an AppOptions in place. Each constructor copies the
 * current option values into its edits and check boxes, and each accept writes them back before
 * closing, so Cancel leaves the options untouched. PathRow pairs an edit with a "..." picker.
 * "NXinstrument Paths" opens CSettingsDlg on the same options object, and that dialog's OK writes
 * its six paths at once, so they stay changed even if the outer dialog is then cancelled.
 */
#include "dialogs/AppOptionsDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "document/settings/AppOptions.h"
#include "dialogs/DialogControls.h"

namespace kestrel {
namespace {

enum class Browse { Directory, File };

// An edit with a "..." button that picks a folder or a file.
QWidget* PathRow(QWidget* parent, QLineEdit* edit, Browse browse) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(edit, 1);
  auto* button = new QToolButton(row);
  button->setText(QStringLiteral("..."));
  // The button's object name is the edit's object name prefixed with "browse", so it can be found
  // from its edit's name.
  button->setObjectName(QStringLiteral("browse") + edit->objectName());
  layout->addWidget(button);
  // The row is the connection's context, so the connection ends when the row is destroyed; the
  // lambda keeps the edit and the browse kind by value.
  QObject::connect(button, &QToolButton::clicked, row, [row, edit, browse] {
    // The picker opens at the edit's current text, so an existing path starts the search in that
    // place.
    const QString chosen = browse == Browse::Directory
                               ? QFileDialog::getExistingDirectory(row, QString(), edit->text())
                               : QFileDialog::getOpenFileName(row, QString(), edit->text());
    // A cancelled picker returns an empty string, and the edit keeps its old text.
    if (chosen.isEmpty()) return;
    QString value = chosen;
    // Folders always end in a slash: picking "/data/raw" stores "/data/raw/", while "/data/raw/"
    // stays as it is. Files are stored as chosen.
    if (browse == Browse::Directory && !value.endsWith(QLatin1Char('/'))) value += QLatin1Char('/');
    edit->setText(value);
  });
  return row;
}

// Each edit starts with the option's value converted from std::string and is passed through WithId
// with its number.
QLineEdit* Edit(QWidget* parent, int id, const std::string& value) {
  auto* edit = WithId(new QLineEdit(QString::fromStdString(value), parent), id);
  edit->setMinimumWidth(360);
  return edit;
}

}  // namespace

AppOptionsDlg::AppOptionsDlg(AppOptions& options, QWidget* parent) : QDialog(parent), options_(options) {
  setObjectName(QStringLiteral("Dialog133"));
  setWindowTitle(QStringLiteral("Application Options"));

  colorDirectory_ = Edit(this, 1019, options_.colorListDirectory);
  rawDirectory_ = Edit(this, 1021, options_.mainDirectory);
  scpProgram_ = Edit(this, 1186, options_.scpProgram);
  useEfficiency_ = WithId(new QCheckBox(QStringLiteral("Use Auto-Efficiency"), this), 1017);
  useEfficiency_->setChecked(options_.useEfficiency);
  bitmapMode_ = WithId(new QCheckBox(QStringLiteral("Use alternative bitmap"), this), 1386);
  bitmapMode_->setChecked(options_.bitmapMode);
  auto* instrumentPaths = WithId(new QPushButton(QStringLiteral("NXinstrument Paths"), this), 1142);
  // The nested dialog runs modally on the stack and shares options_, so its own OK is what stores
  // the instrument paths.
  connect(instrumentPaths, &QPushButton::clicked, this, [this] {
    CSettingsDlg dialog(options_, this);
    dialog.exec();
  });

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Color Scale Directory"), PathRow(this, colorDirectory_, Browse::Directory));
  form->addRow(QStringLiteral("RAW Data Directory"), PathRow(this, rawDirectory_, Browse::Directory));
  form->addRow(QStringLiteral("SCP Application"), PathRow(this, scpProgram_, Browse::File));
  form->addRow(QString(), useEfficiency_);
  form->addRow(QString(), bitmapMode_);

  auto* bottom = new QHBoxLayout;
  bottom->addWidget(instrumentPaths);
  bottom->addStretch(1);
  bottom->addWidget(OkCancelButtons(this, kGermanCancel));

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addSpacing(8);
  layout->addLayout(bottom);
}

// Reads all five controls back before QDialog::accept, so by the time the dialog reports Accepted
// the options already hold the new values.
void AppOptionsDlg::accept() {
  options_.colorListDirectory = colorDirectory_->text().toStdString();
  options_.mainDirectory = rawDirectory_->text().toStdString();
  options_.scpProgram = scpProgram_->text().toStdString();
  options_.useEfficiency = useEfficiency_->isChecked();
  options_.bitmapMode = bitmapMode_->isChecked();
  QDialog::accept();
}

CSettingsDlg::CSettingsDlg(AppOptions& options, QWidget* parent) : QDialog(parent), options_(options) {
  setObjectName(QStringLiteral("Dialog341"));
  setWindowTitle(QStringLiteral("NXinstrument Settings"));
  instrumentFile_ = Edit(this, 450, options_.instrumentFile);
  instrumentPath_ = Edit(this, 455, options_.instrumentPath);
  classDirectory_ = Edit(this, 451, options_.classDirectory);
  attributeDirectory_ = Edit(this, 452, options_.attributeDirectory);
  applicationDirectory_ = Edit(this, 453, options_.applicationDirectory);
  resourceDirectory_ = Edit(this, 454, options_.resourceDirectory);

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Instrument-File"), PathRow(this, instrumentFile_, Browse::File));
  form->addRow(QStringLiteral("Instrument-Path"), PathRow(this, instrumentPath_, Browse::Directory));
  form->addRow(QStringLiteral("Class Directory"), PathRow(this, classDirectory_, Browse::Directory));
  form->addRow(QStringLiteral("Attribute Directory"), PathRow(this, attributeDirectory_, Browse::Directory));
  form->addRow(QStringLiteral("Application Directory"), PathRow(this, applicationDirectory_, Browse::Directory));
  form->addRow(QStringLiteral("Resource Directory"), PathRow(this, resourceDirectory_, Browse::Directory));

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(OkCancelButtons(this, kGermanCancel));
}

// Same pattern as AppOptionsDlg::accept: the six paths are copied back, then the dialog closes as
// Accepted.
void CSettingsDlg::accept() {
  options_.instrumentFile = instrumentFile_->text().toStdString();
  options_.instrumentPath = instrumentPath_->text().toStdString();
  options_.classDirectory = classDirectory_->text().toStdString();
  options_.attributeDirectory = attributeDirectory_->text().toStdString();
  options_.applicationDirectory = applicationDirectory_->text().toStdString();
  options_.resourceDirectory = resourceDirectory_->text().toStdString();
  QDialog::accept();
}

}  // namespace kestrel
