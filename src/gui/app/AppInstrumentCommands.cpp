// The application's commands of the instrument tools: the instrument editor
// ("NXinstrument ...", 32870) and the database extract ("Generate Data Base",
// 32866).
#include <QFileDialog>
#include <filesystem>

#include "app/CKestrelApp.h"
#include "app/CMainFrame.h"
#include "support/Hooks.h"
#include "document/CKestrelDoc.h"
#include "instrument/InstrumentEditor.h"
#include "instrument/CNXinstrument2Dlg.h"
#include "instrument/Datenbankauszug.h"

namespace kestrel {
namespace {

const QString kStandardFilter = QStringLiteral("Standard Instrument File (*.xml)");
const QString kOldFilter = QStringLiteral("Old Instrument File (*.xml)");

}  // namespace

void CKestrelApp::OnNxInstrument(CKestrelDoc* document) {
  std::string file = options_.instrumentFile;
  bool keywordDef = true;
  if (document) {
    // The instrument file the measurement names, else the standard one;
    // without either the user chooses (an old file reads with the plain
    // keywords).
    if (!document->InstrumentFile().empty()) {
      // The measurement's own instrument: when its file is not there the
      // editor would show an empty instrument as if it were the measurement's.
      file = document->InstrumentFile();
      const std::string path = InstrumentEditor::MyInstrumentPath(file, options_.instrumentPath);
      std::error_code error;
      if (!std::filesystem::exists(path, error)) {
        ShowMessage("The measurement names the instrument file\n" + path +
                    "\nwhich does not exist. Copy it there, or set the instrument folder in the options "
                    "(\"NXinstrument Paths\").");
        return;
      }
    }
    if (file.empty()) {
      QFileDialog dialog(mainFrame_.get(), QStringLiteral("Open"), QString(), QString());
      dialog.setFileMode(QFileDialog::ExistingFile);
      dialog.setDefaultSuffix(QStringLiteral("xml"));
      dialog.setNameFilters({kStandardFilter, kOldFilter, QStringLiteral("All Files (*.*)")});
      dialog.selectFile(QStringLiteral("instrument.xml"));
      if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
      file = dialog.selectedFiles().front().toStdString();
      keywordDef = dialog.selectedNameFilter() != kOldFilter;
    }
  }
  if (mainFrame_) mainFrame_->SetStatusText(QStringLiteral("Loading NXinstrument data... please wait..."));
  const InstrumentPaths paths{options_.classDirectory,     options_.applicationDirectory, options_.attributeDirectory,
                              options_.resourceDirectory, file,                           options_.instrumentPath};
  CNXinstrument2Dlg editor(paths, keywordDef, mainFrame_.get());
  if (mainFrame_) mainFrame_->SetStatusText(QStringLiteral("NXinstrument data loaded"));
  editor.exec();
}

void CKestrelApp::OnGenerateDataBase() {
  Datenbankauszug dialog(QString::fromStdString(options_.databaseSourceTable), mainFrame_.get());
  if (dialog.exec() == QDialog::Accepted) options_.databaseSourceTable = dialog.SourcePath().toStdString();
}

}  // namespace kestrel
