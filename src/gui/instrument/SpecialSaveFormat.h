#pragma once
// "Special Save" (dialog 166): what to write and how. "MyInstrument" (1382,
// set at start) enables the four choices for My Instrument: "sort" (1381),
// "Attributes in spepareted lines" (1017), "Save as..." (1236) and "Use NXDL"
// (1386); "Attributes" (1383), "Classes" (1384) and "Sources" (1385) choose
// the side files.

#include <QDialog>

class QCheckBox;

namespace kestrel {

struct SpecialSaveOptions;

class SpecialSaveFormat : public QDialog {
  Q_OBJECT
 public:
  explicit SpecialSaveFormat(QWidget* parent = nullptr);

  // The choices (the path stays empty: "Save as..." tells whether to ask).
  SpecialSaveOptions Options() const;
  bool SaveAs() const;

 private:
  QCheckBox* myInstrument_;  // 1382
  QCheckBox* sort_;          // 1381
  QCheckBox* lines_;         // 1017
  QCheckBox* saveAs_;        // 1236
  QCheckBox* nxdl_;          // 1386
  QCheckBox* attributes_;    // 1383
  QCheckBox* classes_;       // 1384
  QCheckBox* sources_;       // 1385
};

}  // namespace kestrel
