/*
 * Shows a report read-only and lets the user pick a path and a tree to jump to. "Copy" puts the
 * current selection into the path field. "Goto" ends exec with kGoto instead of Accepted, after
 * which the caller reads Path and InSources. OK simply accepts.
 */
#include "instrument/TextDialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialogs/DialogControls.h"

namespace kestrel {

TextDialog::TextDialog(const std::string& report, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("Dialog342"));
  setWindowTitle(QStringLiteral("Check It"));
  report_ = WithId(new QPlainTextEdit(this), 463);
  report_->setReadOnly(true);
  report_->setLineWrapMode(QPlainTextEdit::NoWrap);
  QString text = QString::fromStdString(report);
  // Converts CRLF line ends so that each line ends in a single newline.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  report_->setPlainText(text);
  tree_ = WithId(new QComboBox(this), 461);
  tree_->addItems({QStringLiteral("Source"), QStringLiteral("MyInstr")});
  // Starts on "MyInstr". InSources depends on "Source" staying at index 0, so the order of
  // addItems matters.
  tree_->setCurrentIndex(1);
  path_ = WithId(new QLineEdit(this), 464);
  auto* copy = WithId(new QPushButton(QStringLiteral("Copy"), this), 465);
  auto* go = WithId(new QPushButton(QStringLiteral("Goto"), this), kGoto);
  auto* ok = WithId(new QPushButton(QStringLiteral("OK"), this), 1);
  ok->setDefault(true);
  // A selection spanning lines comes back with U+2029 paragraph separators in place of newlines.
  connect(copy, &QPushButton::clicked, this, [this] { path_->setText(report_->textCursor().selectedText()); });
  // done(kGoto) makes exec return 466, which differs from the Accepted (1) and Rejected (0)
  // results.
  connect(go, &QPushButton::clicked, this, [this] { done(kGoto); });
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Tree"), tree_);
  form->addRow(QStringLiteral("Path"), path_);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(copy);
  buttons->addWidget(go);
  buttons->addStretch(1);
  buttons->addWidget(ok);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(report_, 1);
  layout->addLayout(form);
  layout->addLayout(buttons);
  resize(640, 420);
}

std::string TextDialog::Path() const {
  std::string path = path_->text().toStdString();
  while (!path.empty() && (path.back() == ' ' || path.back() == '\t')) path.pop_back();
  // Only trailing spaces and tabs are removed; leading ones stay. For example, "a/b \t" becomes
  // "a/b".
  return path;
}

bool TextDialog::InSources() const { return tree_->currentIndex() == 0; }

}  // namespace kestrel
