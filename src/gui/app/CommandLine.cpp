#include "app/CommandLine.h"

#include <QFileInfo>

namespace kestrel {

QString AbsoluteCommandLinePath(const QString& path) {
  return path.isEmpty() ? path : QFileInfo(path).absoluteFilePath();
}

CommandLine ParseCommandLine(const QStringList& arguments, const QString& screenshotEnvironment) {
  CommandLine line;
  line.screenshotPath = screenshotEnvironment;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (argument == QLatin1String("--no-splash") || argument == QLatin1String("--nosplash")) {
      line.showSplash = false;
    } else if (argument == QLatin1String("--screenshot")) {
      if (i + 1 >= arguments.size()) {
        line.error = QStringLiteral("--screenshot needs the path of the picture to write.");
        return line;
      }
      line.screenshotPath = arguments[++i];
    } else if (argument.startsWith(QLatin1String("--screenshot="))) {
      line.screenshotPath = argument.mid(13);
    } else if (argument == QLatin1String("--scene") || argument.startsWith(QLatin1String("--scene="))) {
      QString scene;
      if (argument == QLatin1String("--scene")) {
        if (i + 1 >= arguments.size()) {
          line.error = QStringLiteral("--scene needs a name: main, powder, intersection or hkl.");
          return line;
        }
        scene = arguments[++i];
      } else {
        scene = argument.mid(8);
      }
      if (scene != QLatin1String("main") && scene != QLatin1String("powder") && scene != QLatin1String("intersection") &&
          scene != QLatin1String("hkl")) {
        line.error = QStringLiteral("Unknown scene %1: use main, powder, intersection or hkl.").arg(scene);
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
  if (!line.screenshotPath.isEmpty()) line.showSplash = false;
  line.fileName = AbsoluteCommandLinePath(line.fileName);
  line.screenshotPath = AbsoluteCommandLinePath(line.screenshotPath);
  return line;
}

}  // namespace kestrel
