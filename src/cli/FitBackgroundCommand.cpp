// kestrel-cli fit-background: the radial background of a map (an HDF5 map
// file as the map export writes it), with the settings of a FitConfigure
// file or the defaults; the protocol on standard output, the fitted
// settings with --config-out and the whole model map with --out.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CliArguments.h"
#include "CliCommand.h"
#include "StdoutProtocol.h"
#include "support/KestrelVersion.h"
#include "export/MapChunks.h"
#include "export/MapFileHdf5.h"
#include "export/MapFileNexus.h"
#include "fit/FitData.h"
#include "fit/background/BackgroundModel.h"
#include "fit/background/FitConfigure.h"
#include "fit/background/Fit_DoubleMap.h"
#include "fit/background/MapFileRead.h"
#include "numeric/CellRun.h"
#include "numeric/DoubleMap.h"

namespace kestrel::cli {
namespace {

constexpr const char* kName = "fit-background";

struct BackgroundOptions {
  std::string map, config, out, configOut, fit;
  int threads = 1;
  bool writeUntrusted = false;
  bool force = false;  // --force
};

int Usage(const std::string& why) { return UsageError(kName, why); }
int Fail(const std::string& why) { return Failure(kName, why); }

// The background model at the cells of a three-dimensional map, made as the
// map file's chunks are written.
class ModelRows final : public detail::MapRowSource {
 public:
  ModelRows(const double* p, const DoubleMap& map) : grid_(p, map) {}
  bool Row(const hsize_t* at, std::size_t count, std::vector<double>& valueScratch,
           std::vector<double>& referenceScratch, const double*& values, const double*& references) const override {
    valueScratch.resize(count);
    referenceScratch.resize(count);
    // File coordinates: the last axis first.
    grid_.Row(static_cast<int>(at[2]), static_cast<int>(count), static_cast<int>(at[1]), static_cast<int>(at[0]),
              valueScratch.data(), referenceScratch.data());
    values = valueScratch.data();
    references = referenceScratch.data();
    return true;
  }

 private:
  BackgroundGrid grid_;
};

int FitBackground(const BackgroundOptions& o) {
  std::error_code ec;
  if (!o.out.empty() && std::filesystem::equivalent(o.map, o.out, ec)) return Usage("--out must not be the map file");
  // The target is checked before the work: a folder, a device or a
  // measurement is refused, another file than a map only with --force.
  AnswerReplaceQuestions(o.force);
  if (!o.out.empty()) {
    std::string why;
    if (!PermitMapOutput(o.out, why)) return Fail(why);
  }
  FitConfigure config = FitConfigure::BackgroundDefaults();
  std::string error;
  if (!o.config.empty() && !LoadFitConfigure(o.config, config, error)) return Fail(o.config + ": " + error);
  if (!o.fit.empty()) {
    // The named parameters are fitted, all others held.
    for (FitPageParameter& p : config.background.parameters) p.fit = 0;
    for (const std::string& name : Split(o.fit)) {
      bool found = false;
      for (FitPageParameter& p : config.background.parameters)
        if (p.name == name) {
          p.fit = 1;
          found = true;
        }
      if (!found) return Usage("--fit: no parameter '" + name + "' (Factor X, Factor Y, Factor Z, a0 ... a6)");
    }
  }
  // The whole model map is what --out writes.
  if (!o.out.empty()) config.SetInteger("LastCal", 1);

  DoubleMap observed, calculated, sigma;
  if (!ReadMapHdf5(o.map, observed, error)) return Fail(error);
  if (FirstCellWithData(observed) < 0) return Fail(o.map + ": the map has no cell with a value; there is nothing to fit");
  // No view shows the fitted or difference cells here: the fit needs only
  // the sigma map. The model of a three-dimensional map goes to --out
  // straight from the fitted parameters, a chunk at a time; the calculated
  // map is held only where the whole-array step keeps the fit's own cells
  // (maps of other dimensions).
  const bool wholeArray = config.LastCal() != 0 || config.OnlyCalc() != 0;
  const bool keepCalculated = wholeArray && observed.Dims() != 3;
  if (!sigma.CreateLike(&observed) || (keepCalculated && !calculated.CreateLike(&observed)))
    return Fail("not enough memory for the maps of the fit");

  FitData data;
  data.CreateDataSets(1);
  FitDataSet& set = data.sets[0];
  set.observed = &observed;
  set.calculated = keepCalculated ? &calculated : nullptr;
  set.difference = nullptr;
  set.sigma = &sigma;
  auto protocol = std::make_shared<StdoutProtocol>();
  data.protocol = protocol;
  data.referenceMonitor = 1.0;
  auto holder = std::make_shared<FitConfigureHolder>(config);
  auto fit = std::make_shared<Fit_DoubleMap>(&data, holder, 1);
  fit->SetWorkerCount(o.threads);
  fit->SetWholeMapThreads(o.threads);
  const bool ok = fit->Calculate();
  std::printf("\n");
  const std::string untrusted = fit->Untrusted();
  if (!ok && untrusted.empty()) return Fail("the fit did not come to an end (see the protocol)");

  const FitConfigure result = holder->Get();
  // Parameters the fit held although asked to fit them, by name, with why.
  std::vector<std::string> heldByFit;
  for (const Fit_Thread::HeldParameter& h : fit->HeldParameters())
    heldByFit.push_back(data.name[static_cast<std::size_t>(h.parameter)]);
  std::printf("Fitted parameters:\n");
  for (const FitPageParameter& p : result.background.parameters) {
    const bool heldByTheFit = std::find(heldByFit.begin(), heldByFit.end(), p.name) != heldByFit.end();
    const char* note = p.fit != 1 ? "  (held)" : heldByTheFit ? "  (held: no effect on the data)" : "";
    std::printf("  %-8s = %.10g%s\n", p.name.c_str(), p.value, note);
  }
  if (!untrusted.empty() && !o.writeUntrusted)
    return Fail("the fit cannot be trusted (" + untrusted + "); no file written (--write-untrusted writes them)");
  if (!o.configOut.empty()) {
    const std::string program = std::string("Kestrel ") + kKestrelVersion;
    if (!SaveFitConfigure(o.configOut, result, program, "kestrel-cli fit-background " + o.map, error))
      return Fail(error);
  }
  if (!o.out.empty()) {
    const MapOrigin origin = CliMapOrigin(o.map);
    // The parameters the whole-array step took (the fitted ones).
    const bool written = keepCalculated
                             ? WriteMapHdf5(calculated, 1.0, o.out, &error, nullptr, &origin)
                             : WriteMapHdf5Rows(observed, ModelRows(&data.value[1], observed), 1.0, o.out, &error,
                                                nullptr, &origin);
    if (!written) return Fail(error);
    std::fprintf(stderr, "kestrel-cli %s: background map written to %s\n", kName, o.out.c_str());
  }
  if (!untrusted.empty()) return Fail("the fit cannot be trusted (" + untrusted + "); its results written as asked");
  return 0;
}

const CliCommandRegistrar reg(kName, "fit a radial polynomial background to a map", [](CLI::App& cmd) {
  auto o = std::make_shared<BackgroundOptions>();
  cmd.add_option("MAP", o->map, "the map (an HDF5 map file as the map export writes it)")->required();
  cmd.add_option("--config", o->config, "a FitConfigure file with the start values, fit flags and settings")
      ->type_name("FitConfigure.xml");
  cmd.add_option("--fit", o->fit, "fit only these parameters (names as in the configuration, e.g. a0,a1,a2)")
      ->type_name("P1,P2,...");
  AddWholeNumber(cmd, "--threads", o->threads, 1, 64, "calculation jobs per evaluation (default 1)");
  cmd.add_flag("--write-untrusted", o->writeUntrusted,
               "write --out and --config-out even when the fit did not converge within MaxIter or left a "
               "parameter undetermined (the exit status stays 1)");
  cmd.add_option("--out", o->out, "write the background model at every cell of the map to this HDF5 file")
      ->type_name("FITTED.h5")
      ->check(FileName());
  AddForce(cmd, o->force);
  cmd.add_option("--config-out", o->configOut, "write the fitted configuration to this FitConfigure file")
      ->type_name("FitConfigure.xml")
      ->check(FileName());
  return CliRun([o] { return FitBackground(*o); });
});

}  // namespace
}  // namespace kestrel::cli
