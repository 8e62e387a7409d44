#pragma once
// GraphicParameterPage: the base of the pages of the "Graphic Parameter"
// sheet. A page shows the fields of its record, ORs its update bits into the
// owner's pending-update mask while the user edits, and writes the fields
// back only when the sheet closes with OK (Validate, then Apply).

#include <QString>
#include <QWidget>
#include <string>

#include "graphics/shared/CurveParameters.h"
#include "graphics/shared/GraphicParameterValues.h"

class QLineEdit;

namespace kestrel {

class GraphicParameterPage : public QWidget {
  Q_OBJECT
 public:
  GraphicParameterPage(GraphicUpdateRecord& owner, int dialogId, QWidget* parent = nullptr);

  // False (after telling the user and focusing the control) when a field
  // does not hold an acceptable value.
  virtual bool Validate() { return true; }
  // Writes the controls into the record.
  virtual void Apply() = 0;

  GraphicUpdateRecord& Owner() { return owner_; }
  // The document's node path through the alternatives; "" without document.
  std::string ResolvePath(const std::string& prefix, const std::string& alternatives) const;

 protected:
  void MarkPending(int bits) { owner_.pendingUpdate |= bits; }

  // A line edit with the control id showing a double.
  QLineEdit* NumberEdit(int id, double value);
  // Reads a double from the edit: false (and a message naming the range)
  // when it is not a number or lies outside [low, high].
  static bool ReadNumber(QLineEdit* edit, double& value, double low = -1.7e308, double high = 1.7e308);
  static QString FormatNumber(double value);

 private:
  GraphicUpdateRecord& owner_;
  CKestrelDoc* document_ = nullptr;
};

}  // namespace kestrel
