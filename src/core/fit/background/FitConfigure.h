#pragma once
// The configuration of a DoubleMap fit: pages of named settings and fit
// parameters, saved to and loaded from "FitConfigure" XML files. The
// background fit has the pages "General" (iteration control) and
// "Background" (the ten parameters of the radial polynomial).
//
// Settings of a page are kept in list order: a setting defined later comes
// first, so "General" lists "SigmaLimit" first and "Lambda" last, and the
// file follows that order.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kestrel {

// Types of a setting, numbered as in the files' tags.
enum class FitSettingType : int { String = 1, Integer = 2, Double = 3, Bool = 4, Science = 5 };
const char* FitSettingTypeName(FitSettingType type);

struct FitSetting {
  std::string name;
  FitSettingType type = FitSettingType::Integer;
  std::string text;    // String
  long long integer = 0;  // Integer and Bool
  double real = 0;     // Double and Science
};

struct FitPageParameter {
  std::string name = "Not Used";
  double value = 0;
  int fit = 0;  // 1 = fitted
  double lower = -1e308;
  double upper = 1e308;
};

struct FitConfigPage {
  std::string name = "None";
  std::vector<FitSetting> settings;  // list order (latest definition first)
  std::vector<FitPageParameter> parameters;

  // Adds a setting at the front of the list.
  void Define(const std::string& name, FitSettingType type, const std::string& text, long long integer, double real);
  FitSetting* Find(const std::string& name);
  const FitSetting* Find(const std::string& name) const;
};

// The two pages of the background fit with their defaults.
struct FitConfigure {
  FitConfigPage general;
  FitConfigPage background;
  std::string configFile;  // the file last loaded (shown on "General")
  int done = 0;            // set to 1 at the end of every fit run

  static FitConfigure BackgroundDefaults();

  std::vector<FitConfigPage*> Pages() { return {&general, &background}; }
  std::vector<const FitConfigPage*> Pages() const { return {&general, &background}; }
  int ParameterCount() const;

  // The settings of "General".
  double Lambda() const;
  int MaxIter() const;
  int StepSize() const;
  int OnlyCalc() const;
  int RepeatOneStep() const;
  int LastCal() const;
  std::string Comment() const;
  int SingleThread() const;
  double SigmaLimit() const;
  void SetInteger(const std::string& name, long long value);
  void SetReal(const std::string& name, double value);
  void SetText(const std::string& name, const std::string& value);
};

// Shared by the configuration sheet and a running fit.
class FitConfigureHolder {
 public:
  FitConfigureHolder() : config_(FitConfigure::BackgroundDefaults()) {}
  explicit FitConfigureHolder(FitConfigure config) : config_(std::move(config)) {}
  FitConfigure Get() const {
    std::lock_guard lock(mutex_);
    return config_;
  }
  void Set(const FitConfigure& config) {
    std::lock_guard lock(mutex_);
    config_ = config;
  }
  void Update(const std::function<void(FitConfigure&)>& change) {
    std::lock_guard lock(mutex_);
    change(config_);
  }

 private:
  mutable std::mutex mutex_;
  FitConfigure config_;
};

// The file text: "<?xml ...?>", the comment with program and title, the
// root "FitConfigure" and one element per named page. Numbers are written
// in the C form with all the digits needed to read them back unchanged;
// names and texts are escaped.
std::string FitConfigureText(const FitConfigure& config, const std::string& program, const std::string& title);

// Saves (through a temporary file that replaces the target only when
// complete). False with a message; a page without a name is skipped with
// the message "Page Name not defined!".
bool SaveFitConfigure(const std::string& path, const FitConfigure& config, const std::string& program,
                      const std::string& title, std::string& message);

// Loads into `config` (the configuration file name becomes `path`); on any
// failure `config` is left as it was and `message` says why ("Can not load
// file.", "At line ...", "No FitConfigure element.").
bool LoadFitConfigure(const std::string& path, FitConfigure& config, std::string& message);
bool LoadFitConfigureText(const std::string& text, const std::string& path, FitConfigure& config, std::string& message);

}  // namespace kestrel
