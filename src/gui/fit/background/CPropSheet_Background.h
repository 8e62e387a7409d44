#pragma once
// CPropSheet_Background: the configuration of the background fit ("Background
// Fit") with the pages "General" (iteration control, comment, the
// configuration file with "Save" and "Load") and "Background" (the ten
// parameters with their fit flags). Every control carries its control id as
// object name. OK writes the controls into the shared configuration.

#include <QDialog>
#include <memory>

#include "fit/background/FitConfigure.h"

class QTabWidget;

namespace kestrel {

class CPropSheet_Background : public QDialog {
  Q_OBJECT
 public:
  CPropSheet_Background(std::shared_ptr<FitConfigureHolder> settings, QWidget* parent = nullptr);

  // The controls as a configuration; false (with the reason) when a number
  // cannot be read.
  bool ReadControls(FitConfigure& config, QString& problem) const;
  void FillControls(const FitConfigure& config);

  // "Save" and "Load" with the given file (an empty name asks for one).
  bool SaveFile(const QString& fileName);
  bool LoadFile(const QString& fileName);

  void accept() override;

  static constexpr int kGeneralPage = 173;
  static constexpr int kBackgroundPage = 174;

 private:
  QWidget* Control(int page, int id) const;

  std::shared_ptr<FitConfigureHolder> settings_;
  FitConfigure shown_;
  QTabWidget* tabs_ = nullptr;
};

}  // namespace kestrel
