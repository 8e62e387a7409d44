/*
 * Loads the user's options from a QSettings store into AppOptions and writes them back, using the
 * groups "Settings", "Color Attributs", "NXinstrument", "DataBase" and "Misc". Every read goes
 * through small helpers that turn a missing, empty or unusable value into a default. Most defaults
 * are paths under ProgramDirectory(). Store picks the caller's QSettings or opens the
 * application's own for the length of one call. Loading also moves the process into the saved last
 * directory, and saving records the current directory in its place.
 */
#include "document/settings/AppOptions.h"

#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QSettings>
#include <QString>

#include "document/settings/SettingsAccess.h"

namespace kestrel {
namespace {

// Group names exactly as they appear in the store; a changed spelling reads and writes different
// keys.
constexpr const char* kSettings = "Settings";
constexpr const char* kColors = "Color Attributs";
constexpr const char* kInstrument = "NXinstrument";
constexpr const char* kDataBase = "DataBase";
constexpr const char* kMisc = "Misc";

// Uses the caller's store, or opens the application's own.
class Store {
 public:
  // When settings is null the opened application store is owned here, so the reference from
  // operator* is only valid while this Store lives.
  explicit Store(QSettings* settings) {
    if (!settings) {
      owned_ = OpenApplicationSettings();
      settings = owned_.get();
    }
    settings_ = settings;
  }
  QSettings& operator*() const { return *settings_; }

 private:
  // Holds the application store only when the caller passed none; empty otherwise.
  std::unique_ptr<QSettings> owned_;
  // Always points at the store in use, owned or not.
  QSettings* settings_ = nullptr;
};

// An empty stored string counts as missing, so "" under "ColorList" still yields the default
// folder.
std::string StringOr(QSettings& s, const char* group, const char* key, const std::string& fallback) {
  const auto value = ReadSettingString(s, group, key);
  return value && !value->empty() ? *value : fallback;
}

// A double kept as text; an empty or unreadable text gives the fallback.
double DoubleOr(QSettings& s, const char* group, const char* key, double fallback) {
  const auto text = ReadSettingString(s, group, key);
  if (!text) return fallback;
  bool ok = false;
  const double value = QString::fromStdString(*text).trimmed().toDouble(&ok);
  // Text such as " 12.5 " is read after trimming; a non-finite result counts as unreadable.
  return ok && std::isfinite(value) ? value : fallback;
}

// Six decimals, so 500 is stored as "500.000000".
std::string FormatDouble(double value) {
  // "%f" in the C locale, whatever the user's locale is.
  return QString::number(value, 'f', 6).toStdString();
}

// A colour stored as two 16-bit halves; taken over only when both are present.
std::optional<std::uint32_t> ReadColor(QSettings& s, const char* lowKey, const char* highKey) {
  const auto low = ReadSettingInt(s, kColors, lowKey);
  const auto high = ReadSettingInt(s, kColors, highKey);
  // Both halves must be present; a single half leaves the caller's current colour.
  if (!low || !high) return std::nullopt;
  // A half outside 0..0xFFFF rejects the whole colour rather than mixing bits.
  if (*low < 0 || *low > 0xFFFF || *high < 0 || *high > 0xFFFF) return std::nullopt;
  // Low half plus high half times 65536: low 0x5678 with high 0x1234 gives 0x12345678.
  return static_cast<std::uint32_t>(*low) + static_cast<std::uint32_t>(*high) * 65536u;
}

void WriteColor(QSettings& s, const char* lowKey, const char* highKey, std::uint32_t color) {
  // The exact inverse of ReadColor: bits 0 to 15 go to the low key and bits 16 to 31 to the high
  // key.
  WriteSettingInt(s, kColors, lowKey, static_cast<int>(color & 0xFFFFu));
  WriteSettingInt(s, kColors, highKey, static_cast<int>((color >> 16) & 0xFFFFu));
}

// The colour values are whole numbers in the store; out-of-range values are
// clamped rather than overflowed.
int ValueAsInt(double value) {
  if (!std::isfinite(value)) return 0;
  if (value >= 2147483647.0) return 2147483647;
  if (value <= -2147483648.0) return -2147483647 - 1;
  // Truncates toward zero, so 499.9 is stored as 499 and -0.5 as 0.
  return static_cast<int>(value);
}

std::string CurrentDirectory() {
  std::error_code error;
  const auto path = std::filesystem::current_path(error);
  // An empty string on error, which the next LoadOptions treats as "no last directory".
  return error ? std::string() : path.string();
}

}  // namespace

std::string AppOptions::ProgramDirectory() {
  // A folder ~/Kestrel/ of an earlier version stays in use, so that its
  // colour scales and instrument files are found; otherwise the user's data
  // folder ($XDG_DATA_HOME, ~/.local/share) holds the program's files.
  const QString old = QDir::homePath() + QStringLiteral("/Kestrel");
  if (QFileInfo(old).isDir()) return old.toStdString() + "/";
  // writableLocation can return an empty string, which would otherwise give a path at the
  // file-system root.
  QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (data.isEmpty()) data = QDir::homePath() + QStringLiteral("/.local/share");
  // The result always ends in "/", so callers append names such as "colsca/" directly.
  return (data + QLatin1Char('/') + QString::fromLatin1(kSettingsOrganisation) + QLatin1Char('/') +
          QString::fromLatin1(kSettingsApplication) + QLatin1Char('/'))
      .toStdString();
}

std::string AppOptions::DefaultMainDirectory() { return ProgramDirectory() + "data/"; }

void AppOptions::LoadOptions(QSettings* settings) {
  Store store(settings);
  QSettings& s = *store;
  // Computed once; every path default below is built from it.
  const std::string program = ProgramDirectory();

  recentColorMax = DoubleOr(s, kSettings, "Recent Colmax", 500.0);
  recentColorMin = DoubleOr(s, kSettings, "Recent Colmin", 0.0);
  colorListDirectory = StringOr(s, kSettings, "ColorList", program + "colsca/");

  // The raw stored value is kept even when the directory no longer exists.
  lastDirectory = ReadSettingString(s, kSettings, "LastDirectory").value_or(std::string());
  if (!lastDirectory.empty()) {
    // Relative paths (the automatic log among them) refer to it from now on.
    // A directory that is gone leaves the current one.
    std::error_code error;
    // Runs before MainDir and the instrument paths are read, so any relative stored path resolves
    // against this directory. A failure is ignored.
    std::filesystem::current_path(lastDirectory, error);
  }

  mainDirectory = StringOr(s, kSettings, "MainDir", DefaultMainDirectory());
  efficiencyFile = StringOr(s, kSettings, "Ef-File", kNoEfficiencyFile);
  // A missing key gives 0, so efficiency is off by default.
  useEfficiency = ReadSettingInt(s, kSettings, "Use Eff").value_or(0) != 0;
  // A missing key gives 1, so the bitmap mode is on by default.
  bitmapMode = ReadSettingInt(s, kSettings, "BitmapMode").value_or(1) != 0;
  // The transfer choice of the colour page ("Transfer to New Win.").
  colorFillMode = ReadSettingInt(s, kSettings, "Color-Fillmode").value_or(0);

  // Reset first, so keys missing now give a fresh colour page's values rather than those of an
  // earlier load.
  colorDefaults = ColorAttributes();
  if (const auto color = ReadColor(s, "StartColorLow", "StartColorHigh")) colorDefaults.startColor = *color;
  if (const auto color = ReadColor(s, "StopColorLow", "StopColorHigh")) colorDefaults.stopColor = *color;
  if (const auto value = ReadSettingInt(s, kColors, "StartValue")) colorDefaults.startValue = *value;
  if (const auto value = ReadSettingInt(s, kColors, "StopValue")) colorDefaults.stopValue = *value;
  if (const auto scale = ReadSettingString(s, kColors, "Scale"); scale && !scale->empty()) {
    colorDefaults.scale = *scale;
  }
  // Any non-zero stored value becomes 1.
  if (const auto value = ReadSettingInt(s, kColors, "Logarithmic")) colorDefaults.logarithmic = *value != 0 ? 1 : 0;

  // A missing key leaves the member unchanged (1 after construction).
  if (const auto value = ReadSettingInt(s, kSettings, "FullprofExportBoolean")) fullprofExportBoolean = *value;
  fullprofExportDirectory = ReadSettingString(s, kSettings, "FullprofExportDir").value_or(std::string());

  instrumentFile = StringOr(s, kInstrument, "StdFile", program + "Instrument.xml");
  instrumentPath = StringOr(s, kInstrument, "StdPath", program + "XML/");
  classDirectory = StringOr(s, kInstrument, "Classes", program + "XML/Class");
  attributeDirectory = StringOr(s, kInstrument, "Attributes", program + "XML/Attributes");
  applicationDirectory = StringOr(s, kInstrument, "Instruments", program + "XML/Instrument");
  resourceDirectory = StringOr(s, kInstrument, "Resources", program + "XML/Resources");

  databaseSourceTable = ReadSettingString(s, kDataBase, "Dir").value_or(std::string());
  scpProgram = ReadSettingString(s, kMisc, "Scp").value_or(std::string());
}

// Writes every member whether or not it changed, then reports only whether the flush succeeded.
bool AppOptions::SaveOptions(QSettings* settings) const {
  Store store(settings);
  QSettings& s = *store;

  WriteSettingString(s, kSettings, "ColorList", colorListDirectory);
  WriteSettingString(s, kSettings, "Ef-File", efficiencyFile);
  WriteSettingInt(s, kSettings, "Use Eff", useEfficiency ? 1 : 0);
  // The process's current directory is saved rather than lastDirectory, so a directory change
  // during the session is carried into the next start.
  WriteSettingString(s, kSettings, "LastDirectory", CurrentDirectory());
  WriteSettingString(s, kSettings, "MainDir", mainDirectory);
  WriteSettingInt(s, kSettings, "BitmapMode", bitmapMode ? 1 : 0);
  WriteSettingInt(s, kSettings, "Color-Fillmode", colorFillMode);
  WriteSettingInt(s, kSettings, "FullprofExportBoolean", fullprofExportBoolean);
  WriteSettingString(s, kSettings, "FullprofExportDir", fullprofExportDirectory);

  WriteColor(s, "StartColorLow", "StartColorHigh", colorDefaults.startColor);
  WriteColor(s, "StopColorLow", "StopColorHigh", colorDefaults.stopColor);
  // Fractions are cut off here and come back as whole numbers at the next load.
  WriteSettingInt(s, kColors, "StartValue", ValueAsInt(colorDefaults.startValue));
  WriteSettingInt(s, kColors, "StopValue", ValueAsInt(colorDefaults.stopValue));
  WriteSettingString(s, kColors, "Scale", colorDefaults.scale);
  WriteSettingInt(s, kColors, "Logarithmic", colorDefaults.logarithmic);

  // Saved as text because the values are doubles; DoubleOr reads them back.
  WriteSettingString(s, kSettings, "Recent Colmax", FormatDouble(recentColorMax));
  WriteSettingString(s, kSettings, "Recent Colmin", FormatDouble(recentColorMin));

  WriteSettingString(s, kInstrument, "StdFile", instrumentFile);
  WriteSettingString(s, kInstrument, "StdPath", instrumentPath);
  WriteSettingString(s, kInstrument, "Classes", classDirectory);
  WriteSettingString(s, kInstrument, "Attributes", attributeDirectory);
  WriteSettingString(s, kInstrument, "Instruments", applicationDirectory);
  WriteSettingString(s, kInstrument, "Resources", resourceDirectory);

  WriteSettingString(s, kDataBase, "Dir", databaseSourceTable);
  WriteSettingString(s, kMisc, "Scp", scpProgram);
  return FlushSettings(s);
}

}  // namespace kestrel
