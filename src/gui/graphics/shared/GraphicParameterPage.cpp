// GraphicParameterPage: owner record, number fields and path lookups.
#include "graphics/shared/GraphicParameterPage.h"

#include <QLineEdit>
#include <cmath>

#include "support/Hooks.h"
#include "document/CKestrelDoc.h"
#include "dialogs/DialogControls.h"
#include "numeric/Empty.h"

namespace kestrel {

// document_ is taken from owner.source once, here, so ResolvePath sees the document the record
// held when the page was built.
GraphicParameterPage::GraphicParameterPage(GraphicUpdateRecord& owner, int dialogId, QWidget* parent)
    : QWidget(parent), owner_(owner), document_(owner.source) {
  setObjectName(ControlName(dialogId));
}

std::string GraphicParameterPage::ResolvePath(const std::string& prefix, const std::string& alternatives) const {
  if (!document_) return {};
  return document_->Tree().ResolvePath(prefix, alternatives, "");
}

QLineEdit* GraphicParameterPage::NumberEdit(int id, double value) {
  auto* edit = WithId(new QLineEdit(FormatNumber(value), this), id);
  return edit;
}

QString GraphicParameterPage::FormatNumber(double value) {
  // The EMPTY sentinel shows as the word EMPTY, which ReadNumber turns back into EMPTY, so an
  // unset value survives the edit.
  if (value == EMPTY) return QStringLiteral("EMPTY");
  return QString::number(value, 'g', 15);
}

bool GraphicParameterPage::ReadNumber(QLineEdit* edit, double& value, double low, double high) {
  const QString text = edit->text().trimmed();
  // EMPTY, in any letter case, returns before the range check, so it passes even where [low, high]
  // would exclude it.
  if (text.compare(QStringLiteral("EMPTY"), Qt::CaseInsensitive) == 0) {
    value = EMPTY;
    return true;
  }
  bool ok = false;
  const double parsed = text.toDouble(&ok);
  if (!ok || !std::isfinite(parsed)) {
    ShowMessage("Please enter a number.");
    edit->setFocus();
    edit->selectAll();
    return false;
  }
  // Example: low 0, high 1000 and the text 1500 fail here with the message between 0 and 1000, and
  // value is left as it was.
  if (parsed < low || parsed > high) {
    ShowMessage(QString("Please enter a number between %1 and %2.").arg(low).arg(high).toStdString());
    edit->setFocus();
    edit->selectAll();
    return false;
  }
  value = parsed;
  return true;
}

}  // namespace kestrel
