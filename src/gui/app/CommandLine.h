#pragma once
// The command line of the desktop program:
//   kestrel [--no-splash] [--screenshot PNG [--scene NAME]] [FILE]
//   kestrel --help | --version
// The environment variable KESTREL_SCREENSHOT names the picture as well.

#include <QString>
#include <QStringList>

namespace kestrel {

struct CommandLine {
  QString fileName;        // the file to open; empty: start without a document
  bool showSplash = true;
  QString screenshotPath;  // non-empty: capture the main window and quit
  // What the picture shows: one of SceneNames() (app/HeadlessCapture.h
  // tells what each shows).
  QString scene = QStringLiteral("main");
  bool help = false;       // --help / -h: print the usage and quit
  bool version = false;    // --version: print the version and quit
  QString error;           // non-empty when the line could not be read
};

// The scenes of the headless picture, "main" first.
const QStringList& SceneNames();

// What `kestrel --help` prints: the usage line and every option.
QString CommandLineHelp();

// `arguments` as QCoreApplication::arguments() gives them (program first).
// The file and the picture are named as the user named them, so relative
// names are made absolute here, against the directory the program was
// started in: start-up later changes the current directory to the stored
// "LastDirectory".
CommandLine ParseCommandLine(const QStringList& arguments, const QString& screenshotEnvironment = {});

// The path made absolute against the current directory ("" stays "").
QString AbsoluteCommandLinePath(const QString& path);

}  // namespace kestrel
