/*
 * Creates a new definition file from an empty template, a UDunits file or a folder of
 * control-system data, and records which file was written. The constructor builds three mode
 * buttons and the header fields, enabling modes by the opener's mask. accept collects everything
 * into one CreateXmlRequest, runs WriteCreateXml under a wait cursor and stores the target only
 * when something was written. The opener reads Written() afterwards to tell whether a file exists.
 */
#include "instrument/CreateXML.h"

#include <QDialogButtonBox>
#include <QApplication>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "dialogs/DialogControls.h"
#include "instrument/CreateXmlFiles.h"

namespace kestrel {

CreateXML::CreateXML(int mask, const QString& path, QWidget* parent) : QDialog(parent), mask_(mask) {
  setObjectName(QStringLiteral("Dialog339"));
  setWindowTitle(QStringLiteral("Create XML"));
  empty_ = WithId(new QRadioButton(QStringLiteral("New Empty File"), this), 436);
  units_ = WithId(new QRadioButton(QStringLiteral("UDunits  Path and File:"), this), 437);
  vestal_ = WithId(new QRadioButton(QStringLiteral("Vestal  Directory (rev.):"), this), 443);
  udunitsFile_ = WithId(new QLineEdit(this), 442);
  datDirectory_ = WithId(new QLineEdit(this), 444);
  xmlName_ = WithId(new QLineEdit(this), 438);
  path_ = WithId(new QLineEdit(path, this), 439);
  url_ = WithId(new QLineEdit(this), 440);
  editor_ = WithId(new QLineEdit(this), 441);
  id_ = WithId(new QLineEdit(this), 446);
  comment_ = WithId(new QLineEdit(this), 445);
  // Empty is preselected so a mode is chosen even when the mask disables both other buttons.
  empty_->setChecked(true);
  // The control-data mode needs the resources bit of the mask; the units mode needs the attributes
  // bit.
  vestal_->setEnabled(mask & createxml::kMaskResources);
  units_->setEnabled(mask & createxml::kMaskAttributes);
  for (QLineEdit* edit : {udunitsFile_, datDirectory_, xmlName_, path_}) edit->setMinimumWidth(320);

  auto* modes = new QGridLayout;
  modes->addWidget(empty_, 0, 0);
  modes->addWidget(units_, 1, 0);
  modes->addWidget(udunitsFile_, 1, 1);
  modes->addWidget(vestal_, 2, 0);
  modes->addWidget(datDirectory_, 2, 1);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("XML-Name"), xmlName_);
  form->addRow(QStringLiteral("Path"), path_);
  form->addRow(QStringLiteral("URL"), url_);
  form->addRow(QStringLiteral("Editor"), editor_);
  form->addRow(QStringLiteral("$id$"), id_);
  form->addRow(QStringLiteral("Comment"), comment_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(modes);
  layout->addLayout(form);
  layout->addWidget(OkCancelButtons(this));
}

void CreateXML::accept() {
  CreateXmlRequest request;
  // Checks run in order: control data first, then units, with the empty file as fallback. The
  // buttons share one parent, so at most one is checked.
  request.mode = vestal_->isChecked() ? createxml::kControlData
                 : units_->isChecked() ? createxml::kUnits
                                       : createxml::kEmptyFile;
  request.mask = mask_;
  request.xmlName = xmlName_->text().toStdString();
  request.path = path_->text().toStdString();
  request.url = url_->text().toStdString();
  request.editor = editor_->text().toStdString();
  request.id = id_->text().toStdString();
  request.comment = comment_->text().toStdString();
  request.udunitsFile = udunitsFile_->text().toStdString();
  request.datDirectory = datDirectory_->text().toStdString();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const CreateXmlResult result = WriteCreateXml(request);
  QApplication::restoreOverrideCursor();
  // The dialog closes even when nothing was written; written_ is then empty, and that is how the
  // caller tells the two cases apart.
  written_ = result.written ? QString::fromStdString(result.target) : QString();
  QDialog::accept();
}

}  // namespace kestrel
