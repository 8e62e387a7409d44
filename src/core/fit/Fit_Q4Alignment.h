#pragma once
// Fit_Q4Alignment: the alignment fit of the Q4 area detectors. It fits the
// ring model (Q4RingModel.h) with its 521 parameters -- geometry,
// wavelength, five detectors, 160 powder lines -- to the observed map of
// its data set (x, y, frame, detector), keeps the parameters in step with
// its settings record and runs the engine, once more with point step 1
// when asked.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fit/CCalcFitQ4.h"
#include "fit/FitQ4Settings.h"
#include "fit/Q4FitCheck.h"
#include "fit/Fit_Thread.h"

namespace kestrel {

class NXattribute;

class Fit_Q4Alignment : public Fit_Thread {
 public:
  Fit_Q4Alignment(FitData* data, std::shared_ptr<Q4FitSettingsHolder> settings);
  const char* ClassName() const override { return "Fit_Q4Alignment"; }

  // The fit, the repeat with step 1 when asked, then FitDone; the
  // settings' done flag is set in every case.
  bool Calculate() override;

  bool InitParameters() override;
  // Wavelength within 0.5 .. 3, widths of 0 made 0.1 and positive, the
  // links, then the values of the parameters in use copied into the
  // settings.
  void ApplyLinks(FitData& data) override;
  bool StartMoreWorkers(int dataSet, void* data) override;
  bool CalcDataSet(int dataSet, FitData& data) override;
  std::int64_t ClaimBlockSize(int dataSet) const override;
  bool AnalyticDerivatives() const override { return true; }
  // Line intensities with the backgrounds, then the efficiency factors
  // with the backgrounds (and the intensities once more).
  std::vector<std::vector<int>> LinearGroups() const override;
  // With the distance or the wavelength free: the distance and wavelength
  // within 12 % of their start values whose rings explain the most counts
  // (Q4StartSearch.h), as the start.
  bool SearchStart() override;
  void WriteProtocol(int stage) override;

  // After the fit: the final values into the settings, the parameters made
  // again from them, the claims reset.
  void FitDone(FitData& data);

  // Parameters of the last fit by number (1..521), before FitDone made
  // them again: values and standard deviations (EMPTY: undefined or not
  // fitted).
  const std::vector<double>& FinalValues() const { return finalValues_; }
  const std::vector<double>& FinalDeviations() const { return finalDeviations_; }
  bool Succeeded() const { return succeeded_; }
  // Why a fit that came to its end cannot be trusted (not converged, the
  // geometry frozen or out of its domain); empty when it can. The values
  // are in the settings all the same.
  const std::string& Untrusted() const { return untrusted_; }
  // The check of the last converged fit against its measurement.
  const Q4FitCheck& LastCheck() const { return check_; }

  const std::shared_ptr<Q4FitSettingsHolder>& Settings() const { return settings_; }
  // The angles and lines the jobs read (after the start of Calculate).
  std::shared_ptr<const Q4FitContext> Context() const { return context_; }

  // Reads the detector and house angles of every detector of data set 0
  // (the position first, as the alignment needs the detector's own angle)
  // and tells in the protocol, once, about detectors without angles or
  // beyond the fifth. False when no detector has angles.
  bool PrepareContext();
  // Angles and lines given directly (a measurement held in memory):
  // Calculate then reads nothing from a tree.
  void UseContext(std::shared_ptr<Q4FitContext> context, int detectorCount) {
    givenContext_ = std::move(context);
    detectorCount_ = detectorCount;
  }
  // Detectors the measurement has (set by PrepareContext); detectors
  // beyond it have nothing to fit.
  void SetDetectorCount(int count) { detectorCount_ = count; }
  // Frames in a row with every detector at the same angles are combined
  // before the fit (Q4FrameCombination.h): the data set's observed map is
  // replaced by the combined one and its other maps are made in its shape
  // (they may be left empty), so only a caller whose maps no view shows
  // turns it on.
  void CombineEqualFrames(bool on) { combineFrames_ = on; }
  // The fit reads its frames itself from the data set's tree and detector
  // sets (Q4FitFrames.h: the counts inside the detectors' active windows,
  // `monitor` per frame as reference; null: 1), combining the runs of
  // frames at the same angles as they arrive, so the whole measurement is
  // never held. The data set's maps are made by the fit; they may be
  // given empty. `available`: the bytes the system can still give; a fit
  // that would need more is refused with the figures.
  void ReadFramesFromTree(NXattribute* monitor, std::uint64_t available) {
    readFrames_ = true;
    monitor_ = monitor;
    available_ = available;
  }
  // Everything before the iterations: the settings taken, the angles read,
  // the frames read (when asked) and combined, the maps made. Calculate
  // does it unless it was done before (a caller that wants the maps' shape
  // first, or the reason of a refusal). False when there is nothing to fit
  // or the data cannot be had (DataProblem tells why where the protocol
  // alone does not).
  bool PrepareData();
  // Why the frames could not be had: "ADET1: 2 frames could not be read
  // (3, 4)", "the frames hold no counts ...", or the memory needed; empty
  // otherwise.
  const std::string& DataProblem() const { return dataProblem_; }

 private:
  bool combineFrames_ = false;
  bool readFrames_ = false;
  NXattribute* monitor_ = nullptr;
  std::uint64_t available_ = 0;
  bool prepared_ = false, preparedOk_ = false;
  std::string dataProblem_;
  int framesToRead_ = 0;
  // The frames of data set 0 read from its tree (ReadFramesFromTree).
  bool ReadFrames();
  // The combination, when asked and possible, then the data set's other
  // maps in the shape of the observed one; false when the memory ran out.
  bool CombineFrames();

 private:
  std::shared_ptr<Q4FitSettingsHolder> settings_;
  FitQ4Settings start_;  // the settings at the start of the run
  std::shared_ptr<Q4FitContext> context_;
  std::shared_ptr<Q4FitContext> givenContext_;
  std::vector<double> finalValues_;
  std::vector<double> finalDeviations_;
  bool succeeded_ = false;
  std::string untrusted_;
  // Checks the ended fit (see Untrusted) and tells the protocol.
  bool JudgeResult();
  // The converged fit held against its measurement (Q4FitCheck.h): why it
  // cannot be trusted, empty when it can.
  std::string CheckAgainstData();
  Q4FitCheck check_;
  int pointStep_ = 1;
  int detectorCount_ = 0;
};

// "YSD", "Det. Offset X", ..., "Peak[%2d]: Intensity": the 521 names.
std::string Q4ParameterName(int parameter);

}  // namespace kestrel
