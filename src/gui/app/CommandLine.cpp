/*
 * Turns the desktop program's arguments into a CommandLine record and provides the help text and
 * the list of screenshot scene names. ParseCommandLine skips the program name and reads options
 * and at most one file name in order. It stops at the first error and returns the record filled up
 * to that point, with error set. After a successful pass, a screenshot path turns the splash off
 * and both paths are made absolute.
 */
#include "app/CommandLine.h"

#include <QFileInfo>

namespace kestrel {

QString AbsoluteCommandLinePath(const QString& path) {
  // An empty path stays empty, so "no file" remains distinguishable. A relative path is resolved
  // against the current directory: "data/run.nxs" run from /tmp becomes "/tmp/data/run.nxs".
  return path.isEmpty() ? path : QFileInfo(path).absoluteFilePath();
}

const QStringList& SceneNames() {
  // The list is built once on first use. Its order is the order the error messages print the names
  // in.
  static const QStringList names{QStringLiteral("main"),
                                 QStringLiteral("powder"),
                                 QStringLiteral("intersection"),
                                 QStringLiteral("hkl"),
                                 QStringLiteral("transformation-dialog"),
                                 QStringLiteral("fit-dialog"),
                                 QStringLiteral("fit"),
                                 QStringLiteral("efficiency"),
                                 QStringLiteral("export-fullprof"),
                                 QStringLiteral("export-csv"),
                                 QStringLiteral("export-pov"),
                                 QStringLiteral("instrument-editor"),
                                 QStringLiteral("damaged")};
  return names;
}

QString CommandLineHelp() {
  return QStringLiteral(
      "usage: kestrel [--no-splash] [FILE]\n"
      "       kestrel --screenshot PNG [--scene NAME] [FILE]\n"
      "\n"
      "Opens FILE (a NeXus file: *.nxs, *.nx5, *.h5, *.hdf, *.hdf5) in the desktop program.\n"
      "\n"
      "  --no-splash        start without the splash screen\n"
      "  --screenshot PNG   open FILE, write a picture of the main window to PNG and quit\n"
      "                     (without a display on Qt's offscreen platform; also KESTREL_SCREENSHOT=PNG)\n"
      "  --scene NAME       what the picture shows: main (tree, table and colour map; of a map\n"
      "                     file its map), powder (powder diagram), intersection (colour map and\n"
      "                     a line cut), hkl (the transformation view's HKL map, 300 x 300 x 100\n"
      "                     cells or KESTREL_SCREENSHOT_MAP_SIZE=NxMxZ); a dialog over the window:\n"
      "                     transformation-dialog, fit-dialog (with the peak list peaks.txt beside\n"
      "                     FILE), export-fullprof, export-csv, export-pov, instrument-editor, damaged\n"
      "                     (the message about FILE that does not open); a result: fit (the\n"
      "                     alignment fit of FILE with peaks.txt), efficiency\n"
      "  -h, --help         print this help and exit\n"
      "  --version          print the version and exit\n"
      "\n"
      "kestrel-cli does the same work without windows; see kestrel-cli --help and the user guide.\n");
}

CommandLine ParseCommandLine(const QStringList& arguments, const QString& screenshotEnvironment) {
  CommandLine line;
  // The environment value only seeds the path; a later --screenshot option overwrites it.
  line.screenshotPath = screenshotEnvironment;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    // --help and --version only set flags, and parsing goes on, so a later bad argument still
    // returns an error.
    if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
      line.help = true;
    } else if (argument == QLatin1String("--version")) {
      line.version = true;
    } else if (argument == QLatin1String("--no-splash") || argument == QLatin1String("--nosplash")) {
      line.showSplash = false;
    } else if (argument == QLatin1String("--screenshot")) {
      if (i + 1 >= arguments.size()) {
        line.error = QStringLiteral("--screenshot needs the path of the picture to write.");
        return line;
      }
      line.screenshotPath = arguments[++i];
    } else if (argument.startsWith(QLatin1String("--screenshot="))) {
      // 13 is the length of "--screenshot=": "--screenshot=a.png" gives "a.png". A bare
      // "--screenshot=" gives an empty path, which also clears a path taken from the environment.
      line.screenshotPath = argument.mid(13);
    } else if (argument == QLatin1String("--scene") || argument.startsWith(QLatin1String("--scene="))) {
      QString scene;
      if (argument == QLatin1String("--scene")) {
        if (i + 1 >= arguments.size()) {
          line.error = QStringLiteral("--scene needs a name: %1.").arg(SceneNames().join(QStringLiteral(", ")));
          return line;
        }
        scene = arguments[++i];
      } else {
        // 8 is the length of "--scene=": "--scene=hkl" gives "hkl".
        scene = argument.mid(8);
      }
      // The match is case-sensitive, so "Main" is rejected.
      if (!SceneNames().contains(scene)) {
        line.error =
            QStringLiteral("Unknown scene %1: use %2.").arg(scene, SceneNames().join(QStringLiteral(", ")));
        return line;
      }
      line.scene = scene;
    } else if (argument.startsWith(QLatin1String("--")) && argument.size() > 2) {
      line.error = QStringLiteral("Unknown option %1.").arg(argument);
      return line;
    } else if (line.fileName.isEmpty()) {
      line.fileName = argument;
    } else {
      line.error = QStringLiteral("Only one file can be named on the command line.");
      return line;
    }
  }
  // The splash is turned off whether the path came from the option or the environment.
  if (!line.screenshotPath.isEmpty()) line.showSplash = false;
  line.fileName = AbsoluteCommandLinePath(line.fileName);
  line.screenshotPath = AbsoluteCommandLinePath(line.screenshotPath);
  return line;
}

}  // namespace kestrel
