// kestrel-icon DIR: writes the program's emblem -- the picture of its window
// icon and splash screen -- as the desktop icons of an installation:
// DIR/scalable/apps/kestrel.svg and DIR/NxN/apps/kestrel.png.
#include <QImage>
#include <QPainter>
#include <QSvgGenerator>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/AppIcons.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kestrel-icon DIR\n");
    return 2;
  }
  // Shapes and gradients only: painting needs no application object.
  const fs::path root(argv[1]);
  std::error_code ec;

  fs::create_directories(root / "scalable" / "apps", ec);
  QSvgGenerator svg;
  svg.setFileName(QString::fromStdString((root / "scalable" / "apps" / "kestrel.svg").string()));
  svg.setSize(QSize(256, 256));
  svg.setViewBox(QRect(0, 0, 256, 256));
  svg.setTitle(QStringLiteral("Kestrel"));
  {
    QPainter painter(&svg);
    kestrel::AppIcons::DrawEmblem(painter, QRectF(0, 0, 256, 256));
  }

  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    const std::string name = std::to_string(size) + "x" + std::to_string(size);
    fs::create_directories(root / name / "apps", ec);
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
      QPainter painter(&image);
      kestrel::AppIcons::DrawEmblem(painter, QRectF(0, 0, size, size));
    }
    const fs::path file = root / name / "apps" / "kestrel.png";
    if (!image.save(QString::fromStdString(file.string()), "PNG")) {
      std::fprintf(stderr, "kestrel-icon: cannot write %s\n", file.c_str());
      return 1;
    }
  }
  return 0;
}
