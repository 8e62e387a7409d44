#pragma once
// The views of the DoubleMap fits. CViewFitDoubleMap opens, for every map
// of its source (the map of the colour view that asked and the maps
// chained to it), four views: "Original Data %d (T=%f)", "Calculated Data
// %d (T=%f)", "Differenz Data %d (T=%f)" and "Sigma Map %d (T=%f)" (the
// data-set number and the temperature of the source's measurement).
// CViewFitBackground fits the radial background to them: its configuration
// sheet ("Background Fit", command "Background") is shown when the view
// opens and again whenever no fit runs; OK starts the fit, whose protocol
// the view shows. Closing the view stops the fit and waits for it; the data
// views keep their maps.

#include <QPointer>
#include <memory>
#include <string>
#include <vector>

#include "fit/CViewFit.h"

namespace kestrel {

class CViewGraphic;
class Fit_DoubleMap;
class FitConfigureHolder;

class CViewFitDoubleMap : public CViewFit {
  Q_OBJECT
 public:
  CViewFitDoubleMap(CKestrelDoc& document, std::unique_ptr<ViewRequest> request, QWidget* parent = nullptr);
  ~CViewFitDoubleMap() override;
  const char* ViewClassName() const override { return "CViewFitDoubleMap"; }

  // The temperature of the source's measurement: sample/temperature, else
  // the regulated temperature, else 0.
  double SourceTemperature() const;
  // Opens the four views of every source map (once); false when the source
  // is gone or a view could not be made.
  bool OpenDataViews();

  // The four views of data set k (observed, calculated, difference, sigma).
  CViewGraphic* DataView(int k, int which) const;
  int DataSetCount() const;

 protected:
  struct Maps;
  std::shared_ptr<Maps> maps_;
  std::vector<QPointer<CViewGraphic>> dataViews_;  // 4 per data set
  QPointer<CViewGraphic> source_;
};

class CViewFitBackground : public CViewFitDoubleMap {
  Q_OBJECT
 public:
  CViewFitBackground(CKestrelDoc& document, std::unique_ptr<ViewRequest> request, QWidget* parent = nullptr);
  ~CViewFitBackground() override;
  const char* ViewClassName() const override { return "CViewFitBackground"; }

  void AfterFirstUpdate() override;
  // "Background": the configuration sheet (while no fit runs).
  bool OnCommand(int id) override;
  bool UpdateCommand(int id, bool& enabled, bool& checked) override;

  // Shows the sheet; OK starts the fit. False when cancelled or failed.
  bool ConfigureAndFit();
  // Builds the data sets on the data views and queues the fit.
  bool StartBackgroundFit();
  bool Running() const;
  void StopBackgroundFit();

  const std::shared_ptr<FitConfigureHolder>& Settings() const { return settings_; }
  const std::shared_ptr<Fit_DoubleMap>& BackgroundFit() const { return fit_; }

 private:
  struct FitRun;
  std::shared_ptr<FitConfigureHolder> settings_;
  std::shared_ptr<FitRun> run_;
  std::shared_ptr<Fit_DoubleMap> fit_;
  bool started_ = false;
};

// The colour views' "Background": opens the background fit view (template
// slot 18) on the view's map. False when it cannot be opened.
bool OpenBackgroundFit(CViewGraphic& source);
// Whether "Background" can act on the view.
bool CanOpenBackgroundFit(const CViewGraphic& source);

inline constexpr int kBackgroundFitSlot = 18;
inline constexpr int kEfficiencySlot = 12;

// Fills template slots 12 (efficiency) and 18 (background fit).
void RegisterEfficiencyAndBackgroundViews();

}  // namespace kestrel
