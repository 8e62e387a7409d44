#include "dialogs/PloverSave.h"

#include <QFileDialog>

#include "app/AppServices.h"
#include "app/KestrelVersion.h"
#include "app/UserPrompts.h"
#include "app/document/CKestrelDoc.h"
#include "export/ExportFile.h"
#include "export/PloverExport.h"
#include "numeric/Empty.h"

namespace kestrel {

bool SavePloverFile(QWidget* parent, const DoubleMap& map, CKestrelDoc& document, double monitor,
                    const std::string& xName, const std::string& yName, const std::string& title) {
  QFileDialog dialog(parent, QStringLiteral("Plover"), DocumentFolder(document));
  dialog.setObjectName(QStringLiteral("PloverExportDialog"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  NexusTree& tree = document.Tree();
  const std::string entry = tree.GetEntryPath();
  auto number = [&](const char* path) {
    const double v = tree.ReadDouble(entry + path, "");
    return v == EMPTY ? 0.0 : v;
  };
  PloverInfo info;
  info.program = std::string("Kestrel ") + kKestrelVersion;
  info.monitor = monitor == EMPTY ? 1.0 : monitor;
  info.xName = xName;
  info.yName = yName;
  info.runNumber = number("/run_number");
  info.vestalFile = tree.ReadText(entry + "/vestal_file", "");
  // The monochromator sits in the instrument group of today's files, in the
  // entry of older ones.
  const double wavelength = tree.ReadDouble(tree.GetInstrumentPath() + "/monochromator/wavelength", "");
  info.wavelength = wavelength != EMPTY ? wavelength : number("/monochromator/wavelength");
  info.title = title;
  std::string error;
  if (!WriteExportFile(dialog.selectedFiles().front().toStdString(), WithCrLf(PloverText(map, info)), &error)) {
    ShowMessageBox(error, {}, QMessageBox::Warning);
    return false;
  }
  return true;
}

}  // namespace kestrel
