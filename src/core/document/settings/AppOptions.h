#pragma once
// The user's persistent application options: directories, the current
// efficiency file, the colour defaults of new colour views, the export and
// instrument-description paths.
//
// A plain value class: the options dialogs read and write the members
// directly. LoadOptions fills every member from the settings store (start-up),
// SaveOptions writes every member back (exit). Missing keys and values of the
// wrong type fall back to the defaults; write failures do not stop the exit.

#include <cstdint>
#include <string>

#include <QtCore/qglobal.h>

QT_FORWARD_DECLARE_CLASS(QSettings)

namespace kestrel {

// The default colour settings for new colour views (group "Color Attributs").
// Colours are 0x00BBGGRR values; the initial values are those of a fresh
// colour-scale page.
struct ColorAttributes {
  std::uint32_t startColor = 0xFFFFFF;  // "StartColorLow"/"StartColorHigh": the lower colour
  std::uint32_t stopColor = 0x000000;   // "StopColorLow"/"StopColorHigh": the upper colour
  double startValue = 0.0;              // "StartValue": the lower value (stored as an int)
  double stopValue = 500.0;             // "StopValue": the upper value (stored as an int)
  std::string scale = "Default";        // "Scale": the colour-scale name
  int logarithmic = 0;                  // "Logarithmic": 1 maps values logarithmically
};

class AppOptions {
 public:
  // The efficiency file name that means "no efficiency file".
  static constexpr const char* kNoEfficiencyFile = "<None>";

  // The folder that holds the program's own files by default (colour scales,
  // instrument descriptions): ~/Kestrel/ where an earlier version made it,
  // else the user's data folder ($XDG_DATA_HOME/Aldermoor/Kestrel/, by
  // default ~/.local/share/Aldermoor/Kestrel/); always ending in "/".
  static std::string ProgramDirectory();
  // The default raw data directory: ProgramDirectory() + "data/".
  static std::string DefaultMainDirectory();

  // Constructed state: strings empty, the Fullprof switch 1, the other
  // switches and limits at their defaults. LoadOptions fills the rest.
  AppOptions() = default;

  // Reads every option. With nullptr the application's settings store is used;
  // tests pass their own (for example an ini file). A non-empty
  // "LastDirectory" that exists becomes the process's current directory.
  void LoadOptions(QSettings* settings = nullptr);
  // Writes every option; "LastDirectory" receives the process's current
  // directory. False when the store could not be written (callers at exit
  // ignore it).
  bool SaveOptions(QSettings* settings = nullptr) const;

  // "Settings"
  std::string colorListDirectory;         // "ColorList"
  std::string mainDirectory;              // "MainDir": raw data ("Open Current File")
  std::string lastDirectory;              // "LastDirectory": the value read at load
  std::string efficiencyFile;             // "Ef-File"
  bool useEfficiency = false;             // "Use Eff"
  bool bitmapMode = true;                 // "BitmapMode": alternative bitmap stretch
  int colorFillMode = 0;                  // "Color-Fillmode": the colour page's transfer choice
  double recentColorMax = 500.0;          // "Recent Colmax", text "%f"
  double recentColorMin = 0.0;            // "Recent Colmin", text "%f"
  int fullprofExportBoolean = 1;          // "FullprofExportBoolean"
  std::string fullprofExportDirectory;    // "FullprofExportDir"

  // "Color Attributs"
  ColorAttributes colorDefaults;

  // "NXinstrument"
  std::string instrumentFile;             // "StdFile"
  std::string instrumentPath;             // "StdPath"
  std::string classDirectory;             // "Classes"
  std::string attributeDirectory;         // "Attributes"
  std::string applicationDirectory;       // "Instruments"
  std::string resourceDirectory;          // "Resources"

  // "DataBase"
  std::string databaseSourceTable;        // "Dir": the last source table of the extract

  // "Misc"
  std::string scpProgram;                 // "Scp": the secure-copy program
};

}  // namespace kestrel
