/*
 * Shows the about box. It paints the program emblem into a 96×96 transparent pixmap, stacks the
 * title, version, purpose and owner texts beside it, and closes through a single OK button that
 * accepts.
 */
#include "dialogs/CAboutDlg.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/AppIcons.h"
#include "app/AppVersion.h"
#include "dialogs/DialogControls.h"

namespace kestrel {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("Dialog100"));
  setWindowTitle(QStringLiteral("About Kestrel"));

  QPixmap emblem(96, 96);
  emblem.fill(Qt::transparent);
  {
    QPainter painter(&emblem);
    AppIcons::DrawEmblem(painter, QRectF(0, 0, 96, 96));
  }
  auto* picture = new QLabel(this);
  picture->setPixmap(emblem);

  auto* title = new QLabel(QStringLiteral("<b style='font-size:16pt'>%1</b>").arg(MainTitle()), this);
  auto* version = new QLabel(QStringLiteral("Version %1").arg(VersionText()), this);
  // The version label has its own object name so it can be found by name.
  version->setObjectName(QStringLiteral("VersionText"));
  auto* purpose = new QLabel(SplashSubtitle() + QStringLiteral("\nfor the Flat-Cone Diffractormeter Q4"), this);
  auto* owner = new QLabel(QStringLiteral("Aldermoor"), this);

  auto* texts = new QVBoxLayout;
  texts->addWidget(title);
  texts->addWidget(version);
  texts->addSpacing(6);
  texts->addWidget(purpose);
  texts->addWidget(owner);
  texts->addStretch(1);

  auto* top = new QHBoxLayout;
  // The emblem is aligned to the top, so it stays level with the title even when the text column
  // is taller.
  top->addWidget(picture, 0, Qt::AlignTop);
  top->addSpacing(12);
  top->addLayout(texts, 1);

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  // The single OK button is named ControlName(1) and accepts the dialog.
  ok->setObjectName(ControlName(1));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(buttons);
}

}  // namespace kestrel
