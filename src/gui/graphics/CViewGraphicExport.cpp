// CViewGraphic: the HDF5 file of the view's map.
#include <QFileDialog>
#include <string>

#include "export/MapFileHdf5.h"
#include "graphics/CViewGraphic.h"

namespace kestrel {

void CViewGraphic::ExportHdf5() {
  QFileDialog dialog(this, QStringLiteral("HDF5"), QString(), QStringLiteral("HDF 5 (*.hdf)"));
  dialog.setObjectName(QStringLiteral("Hdf5ExportDialog"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(QStringLiteral("hdf"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const std::string fileName = dialog.selectedFiles().front().toStdString();
  std::string error;
  // The writer refuses to replace a measurement file and leaves no partial
  // file behind; the user hears why.
  if (!WriteMapHdf5(Map(), BeamMonitor(), fileName, &error))
    ShowMessage(QString::fromStdString(error.empty() ? "The file " + fileName + " could not be written." : error));
}

}  // namespace kestrel
