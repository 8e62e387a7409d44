/*
 * A two-tab dialog for the background fit's configuration. The General tab holds the run settings
 * and the config-file buttons, and the Background tab holds a fit flag and a value for each of ten
 * parameters. Controls are not kept as members: FillControls and ReadControls find them by page
 * and id through Control. shown_ holds the record last shown, and ReadControls starts from it so
 * values without a control carry over. Save and Load work on files only; only OK writes the record
 * to the shared holder.
 */
#include "fit/background/CPropSheet_Background.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <charconv>
#include <climits>
#include <cmath>

#include "support/KestrelVersion.h"
#include "app/UserPrompts.h"
#include "dialogs/DialogControls.h"

namespace kestrel {
namespace {

// Controls of the pages: fit flag and value control of each parameter.
constexpr int kFlagIds[10] = {1484, 1485, 1486, 1017, 1386, 1236, 1473, 1487, 1474, 1475};
// Entry i of kFlagIds and entry i of kValueIds belong to background parameter i. Some of these
// numbers are also used on the General page, which is why Control looks a control up within its
// page.
constexpr int kValueIds[10] = {1186, 1023, 1476, 1197, 1477, 1478, 1479, 1480, 1481, 1482};

// to_chars with no format gives the shortest text that reads back to the same double: 0.1 gives
// "0.1" and 1e-20 gives "1e-20". 64 characters are enough for any double.
QString NumberText(double v) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, v);
  return QString::fromLatin1(text, static_cast<int>(result.ptr - text));
}

// from_chars does not accept a leading '+', so it is skipped here. The whole trimmed text must be
// consumed and finite: "+2.5" gives 2.5, while "2.5x", "inf" and an empty field fail.
bool ParseNumber(const QString& text, double& v) {
  const std::string s = text.trimmed().toStdString();
  if (s.empty()) return false;
  const char* first = s.data();
  if (*first == '+') ++first;
  const auto result = std::from_chars(first, s.data() + s.size(), v);
  return result.ec == std::errc() && result.ptr == s.data() + s.size() && std::isfinite(v);
}

}  // namespace

// The widgets are made without parents; the page layouts reparent them as they are added.
CPropSheet_Background::CPropSheet_Background(std::shared_ptr<FitConfigureHolder> settings, QWidget* parent)
    : QDialog(parent), settings_(std::move(settings)) {
  setObjectName("CPropSheet_Background");
  setWindowTitle(QStringLiteral("Background Fit"));
  tabs_ = new QTabWidget(this);

  auto* general = new QWidget;
  // The object name lets Control find this page among the tab widget's children.
  general->setObjectName(ControlName(kGeneralPage));
  auto* form = new QFormLayout(general);
  form->addRow(QStringLiteral("Lagrange P."), WithId(new QLineEdit, 1187));
  auto* iterations = WithId(new QSpinBox, 1192);
  iterations->setRange(0, 1000000);
  form->addRow(QStringLiteral("Max. Iterations"), iterations);
  auto* step = WithId(new QSpinBox, 1197);
  step->setRange(1, 1000000);
  form->addRow(QStringLiteral("Step size"), step);
  form->addRow(WithId(new QCheckBox(QStringLiteral("Only one calculation")), 1188));
  form->addRow(WithId(new QCheckBox(QStringLiteral("Repeat with step size 1")), 1218));
  form->addRow(WithId(new QCheckBox(QStringLiteral("Last Calc")), 1017));
  form->addRow(WithId(new QCheckBox(QStringLiteral("Single Thread")), 1386));
  form->addRow(QStringLiteral("Sigma Limit"), WithId(new QLineEdit, 1199));
  form->addRow(QStringLiteral("Comment"), WithId(new QLineEdit, 1503));
  auto* file = WithId(new QLineEdit, 1186);
  // The config-file field is for display only; FillControls puts the record's configFile in it.
  file->setReadOnly(true);
  auto* fileRow = new QHBoxLayout;
  fileRow->addWidget(file, 1);
  auto* save = WithId(new QPushButton(QStringLiteral("Save")), 1471);
  auto* load = WithId(new QPushButton(QStringLiteral("Load")), 1158);
  // With auto-default off, pressing Return in a field does not fire Save or Load.
  save->setAutoDefault(false);
  load->setAutoDefault(false);
  fileRow->addWidget(save);
  fileRow->addWidget(load);
  form->addRow(QStringLiteral("Config-File"), fileRow);
  // An empty path makes SaveFile and LoadFile open a file picker.
  connect(save, &QPushButton::clicked, this, [this] { SaveFile({}); });
  connect(load, &QPushButton::clicked, this, [this] { LoadFile({}); });
  tabs_->addTab(general, QStringLiteral("General"));

  auto* background = new QWidget;
  background->setObjectName(ControlName(kBackgroundPage));
  auto* grid = new QGridLayout(background);
  // The parameter labels come from the defaults, not from the current record.
  const FitConfigure defaults = FitConfigure::BackgroundDefaults();
  for (int i = 0; i < 10; ++i) {
    const QString name = QString::fromStdString(defaults.background.parameters[static_cast<std::size_t>(i)].name);
    grid->addWidget(WithId(new QCheckBox(name), kFlagIds[i]), i, 0);
    grid->addWidget(WithId(new QLineEdit, kValueIds[i]), i, 1);
  }
  tabs_->addTab(background, QStringLiteral("Background"));

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
  layout->addWidget(OkCancelButtons(this));
  // Without a holder the defaults are shown. shown_ is the base that ReadControls builds on.
  shown_ = settings_ ? settings_->Get() : FitConfigure::BackgroundDefaults();
  FillControls(shown_);
}

// findChild searches recursively: first for the page by name, then inside that page for the
// control. Equal ids on the two pages therefore do not collide. Returns null if either one is
// missing.
QWidget* CPropSheet_Background::Control(int page, int id) const {
  QWidget* p = tabs_->findChild<QWidget*>(ControlName(page));
  return p ? p->findChild<QWidget*>(ControlName(id)) : nullptr;
}

// Each helper skips a control that is missing or of another type.
void CPropSheet_Background::FillControls(const FitConfigure& c) {
  auto text = [&](int id, const QString& value) {
    if (auto* edit = qobject_cast<QLineEdit*>(Control(kGeneralPage, id))) edit->setText(value);
  };
  auto check = [&](int id, int value) {
    if (auto* box = qobject_cast<QCheckBox*>(Control(kGeneralPage, id))) box->setChecked(value != 0);
  };
  auto spin = [&](int id, int value) {
    if (auto* box = qobject_cast<QSpinBox*>(Control(kGeneralPage, id))) box->setValue(value);
  };
  text(1187, NumberText(c.Lambda()));
  spin(1192, c.MaxIter());
  spin(1197, c.StepSize());
  check(1188, c.OnlyCalc());
  check(1218, c.RepeatOneStep());
  check(1017, c.LastCal());
  check(1386, c.SingleThread());
  text(1199, NumberText(c.SigmaLimit()));
  text(1503, QString::fromStdString(c.Comment()));
  text(1186, QString::fromStdString(c.configFile));
  // At most ten rows are filled. A record with fewer parameters fills only that many rows and
  // leaves the rest as they were.
  for (int i = 0; i < 10 && i < static_cast<int>(c.background.parameters.size()); ++i) {
    const FitPageParameter& p = c.background.parameters[static_cast<std::size_t>(i)];
    // Only fit == 1 checks the box; any other value clears it.
    if (auto* box = qobject_cast<QCheckBox*>(Control(kBackgroundPage, kFlagIds[i]))) box->setChecked(p.fit == 1);
    if (auto* edit = qobject_cast<QLineEdit*>(Control(kBackgroundPage, kValueIds[i]))) edit->setText(NumberText(p.value));
  }
}

bool CPropSheet_Background::ReadControls(FitConfigure& c, QString& problem) const {
  // Starting from shown_ carries over the values that have no control, such as configFile. On a
  // false return, c may already hold the general settings read before the bad field.
  c = shown_;
  auto number = [&](int page, int id, const QString& what, double& v) {
    auto* edit = qobject_cast<QLineEdit*>(Control(page, id));
    if (edit && ParseNumber(edit->text(), v)) return true;
    problem = QStringLiteral("%1: please enter a number.").arg(what);
    return false;
  };
  auto checked = [&](int id) {
    auto* box = qobject_cast<QCheckBox*>(Control(kGeneralPage, id));
    // A missing box counts as cleared, and a missing spin box counts as 0.
    return box && box->isChecked() ? 1 : 0;
  };
  auto spin = [&](int id) {
    auto* box = qobject_cast<QSpinBox*>(Control(kGeneralPage, id));
    return box ? box->value() : 0;
  };
  double lambda = 0, sigma = 0;
  // Both real fields are parsed before any Set, so a bad one returns with c still equal to shown_.
  if (!number(kGeneralPage, 1187, QStringLiteral("Lagrange P."), lambda)) return false;
  if (!number(kGeneralPage, 1199, QStringLiteral("Sigma Limit"), sigma)) return false;
  c.SetReal("Lambda", lambda);
  c.SetReal("SigmaLimit", sigma);
  c.SetInteger("MaxIter", spin(1192));
  c.SetInteger("StepSize", spin(1197));
  c.SetInteger("OnlyCalc", checked(1188));
  c.SetInteger("RepeatOneStep", checked(1218));
  c.SetInteger("LastCal", checked(1017));
  c.SetInteger("SingleThread", checked(1386));
  if (auto* comment = qobject_cast<QLineEdit*>(Control(kGeneralPage, 1503))) c.SetText("Comment", comment->text().toStdString());
  for (int i = 0; i < 10 && i < static_cast<int>(c.background.parameters.size()); ++i) {
    FitPageParameter& p = c.background.parameters[static_cast<std::size_t>(i)];
    // The message names the parameter whose value does not parse, and the rows after it are not
    // read.
    if (!number(kBackgroundPage, kValueIds[i], QString::fromStdString(p.name), p.value)) return false;
    auto* box = qobject_cast<QCheckBox*>(Control(kBackgroundPage, kFlagIds[i]));
    p.fit = box && box->isChecked() ? 1 : 0;
  }
  return true;
}

// A bad field stops the save with a message. An empty `given` opens the picker, and cancelling it
// returns false with no message.
bool CPropSheet_Background::SaveFile(const QString& given) {
  FitConfigure c;
  QString problem;
  if (!ReadControls(c, problem)) {
    ShowMessageBox(problem.toStdString(), ProgramTitle(), QMessageBox::Warning);
    return false;
  }
  QString name = given;
  if (name.isEmpty())
    name = QFileDialog::getSaveFileName(this, QStringLiteral("Save As"), QString(),
                                        QStringLiteral("FitConfigure (*.xml);;All files (*)"));
  if (name.isEmpty()) return false;
  std::string message;
  // The title of the dialog's parent window goes into the file, or the program title when there is
  // no parent.
  const std::string title = window() && window()->parentWidget() ? window()->parentWidget()->windowTitle().toStdString()
                                                                 : ProgramTitle().toStdString();
  if (!SaveFitConfigure(name.toStdString(), c, std::string("Kestrel ") + kKestrelVersion, title, message)) {
    ShowMessageBox(message, ProgramTitle(), QMessageBox::Warning);
    return false;
  }
  return true;
}

bool CPropSheet_Background::LoadFile(const QString& given) {
  QString name = given;
  if (name.isEmpty())
    name = QFileDialog::getOpenFileName(this, QStringLiteral("Open"), QString(),
                                        QStringLiteral("FitConfigure (*.xml);;All files (*)"));
  if (name.isEmpty()) return false;
  FitConfigure c;
  QString problem;
  // If the fields do not parse, the load starts from shown_ instead, so a bad field never blocks
  // loading. On failure, shown_ and the controls are left unchanged.
  if (!ReadControls(c, problem)) c = shown_;
  std::string message;
  if (!LoadFitConfigure(name.toStdString(), c, message)) {
    ShowMessageBox(message, ProgramTitle(), QMessageBox::Warning);
    return false;
  }
  // shown_ becomes the loaded record, so later reads build on it. The holder is not written until
  // OK.
  shown_ = c;
  FillControls(c);
  return true;
}

// A bad field keeps the dialog open with a message. Without a holder, OK only closes the dialog.
void CPropSheet_Background::accept() {
  FitConfigure c;
  QString problem;
  if (!ReadControls(c, problem)) {
    ShowMessageBox(problem.toStdString(), ProgramTitle(), QMessageBox::Warning);
    return;
  }
  if (settings_) settings_->Set(c);
  QDialog::accept();
}

}  // namespace kestrel
