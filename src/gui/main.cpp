// kestrel: the desktop program.
//
//   kestrel [--no-splash] [FILE]
//   kestrel --help | --version
//   kestrel --screenshot PNG [--scene NAME] [FILE]   (or KESTREL_SCREENSHOT=PNG)
//
// Without a display the picture is taken on Qt's offscreen platform.
#include <signal.h>

#include <QApplication>
#include <QFont>
#include <QStyleFactory>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "app/AppVersion.h"
#include "app/CKestrelApp.h"
#include "app/CMainFrame.h"
#include "app/CommandLine.h"
#include "app/HeadlessCapture.h"
#include "support/MemoryShortage.h"
#include "app/UserPrompts.h"
#include "nexus/io/Hdf5Failure.h"

namespace {

bool HasDisplay() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

// Two notes of Qt that tell the user nothing on a first start: the runtime
// folder Qt makes for itself when the session has none, and the offscreen
// platform's word that it cannot pass size hints to a window manager it
// does not have. Every other message goes on as before.
QtMessageHandler previousHandler = nullptr;

void FilterQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg && (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")) ||
                               message.contains(QLatin1String("does not support propagateSizeHints"))))
    return;
  if (previousHandler != nullptr) previousHandler(type, context, message);
}

QStringList RawArguments(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  return arguments;
}

}  // namespace

int main(int argc, char** argv) {
  kestrel::SkipHdf5CleanupAtExit();
  kestrel::LimitMemoryArenas();
  previousHandler = qInstallMessageHandler(FilterQtMessages);
  // A file-size limit ends a write with an error ("File too large") that is
  // shown, instead of ending the program.
  ::signal(SIGXFSZ, SIG_IGN);
  const char* screenshotVariable = std::getenv("KESTREL_SCREENSHOT");
  const kestrel::CommandLine commandLine = kestrel::ParseCommandLine(
      RawArguments(argc, argv), screenshotVariable ? QString::fromLocal8Bit(screenshotVariable) : QString());
  if (!commandLine.error.isEmpty()) {
    std::fprintf(stderr,
                 "kestrel: %s\nusage: kestrel [--no-splash] [--screenshot PNG [--scene NAME]] "
                 "[FILE]\nRun kestrel --help for more.\n",
                 commandLine.error.toLocal8Bit().constData());
    return 2;
  }
  if (commandLine.help) {
    std::fputs(kestrel::CommandLineHelp().toLocal8Bit().constData(), stdout);
    return 0;
  }
  if (commandLine.version) {
    std::printf("kestrel %s\n", kestrel::VersionText().toLocal8Bit().constData());
    return 0;
  }
  const bool capture = !commandLine.screenshotPath.isEmpty();
  if (capture && !HasDisplay() && std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);

  QApplication application(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Aldermoor"));
  QApplication::setApplicationName(QStringLiteral("Kestrel"));
  QApplication::setApplicationVersion(kestrel::VersionText());
  // Window managers match the windows to the installed desktop entry.
  QGuiApplication::setDesktopFileName(QStringLiteral("kestrel"));
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPointSize(9);
  QApplication::setFont(font);

  std::unique_ptr<kestrel::CKestrelApp> app;
  try {
    app = std::make_unique<kestrel::CKestrelApp>();
  } catch (const std::system_error&) {
    kestrel::InstallDesktopHooks();
    kestrel::ShowMessageBox("Nexus File Management System could not start.", {}, QMessageBox::Critical);
    return 10;
  }
  if (capture && !kestrel::HeadlessCapture::ShowsMessages(commandLine.scene)) {
    // Nobody is there to answer a message box.
    app->SetInstallHooks(false);
    kestrel::InstallHeadlessHooks();
  }
  if (!app->InitInstance(commandLine)) return 1;

  int exitCode = 0;
  std::unique_ptr<kestrel::HeadlessCapture> shot;
  if (capture) {
    shot = std::make_unique<kestrel::HeadlessCapture>(*app, commandLine.screenshotPath, !commandLine.fileName.isEmpty(),
                                                      commandLine.scene);
    QObject::connect(shot.get(), &kestrel::HeadlessCapture::Finished, &application, [&](int code) {
      exitCode = code;
      app->MainFrame()->close();
      QApplication::exit(code);
    });
    shot->Start();
  }
  const int loopCode = QApplication::exec();
  if (!capture) exitCode = loopCode;
  app->CloseAllDocuments();
  app->ExitInstance();
  shot.reset();
  app.reset();
  kestrel::RemoveDesktopHooks();
  return exitCode;
}
