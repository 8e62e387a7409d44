/*
 * Asks for a target file, then writes a transformed map as a Plover text file. PloverInfo is
 * filled from the arguments, the program version and the run entry read from the document's tree.
 * A failed write is reported in a warning box.
 */
#include "dialogs/PloverSave.h"

#include <QFileDialog>

#include "app/AppServices.h"
#include "support/KestrelVersion.h"
#include "app/UserPrompts.h"
#include "document/CKestrelDoc.h"
#include "export/ExportFile.h"
#include "export/MapFileHdf5.h"
#include "export/PloverExport.h"
#include "numeric/Empty.h"

namespace kestrel {

bool SavePloverFile(QWidget* parent, const DoubleMap& map, CKestrelDoc& document, double monitor,
                    const std::string& xName, const std::string& yName, const std::string& title, int slice) {
  QFileDialog dialog(parent, QStringLiteral("Plover"), DocumentFolder(document));
  dialog.setObjectName(QStringLiteral("PloverExportDialog"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  // Cancelling, or closing without a selected file, returns false and shows no message.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  const MapRunInfo run = RunInfoOf(document.Tree());
  PloverInfo info;
  info.program = std::string("Kestrel ") + kKestrelVersion;
  // An EMPTY Monitor value is written as 1.0.
  info.monitor = monitor == EMPTY ? 1.0 : monitor;
  info.xName = xName;
  info.yName = yName;
  info.runNumber = run.runNumber;
  info.vestalFile = run.vestalFile;
  info.wavelength = run.wavelength;
  info.slice = slice;
  info.title = title;
  std::string error;
  // The error text comes from WriteExportFile and is shown unchanged.
  if (!WriteExportFile(dialog.selectedFiles().front().toStdString(), WithCrLf(PloverText(map, info)), &error)) {
    ShowMessageBox(error, {}, QMessageBox::Warning);
    return false;
  }
  return true;
}

}  // namespace kestrel
