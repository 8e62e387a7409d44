#pragma once
// "Array Copy" (dialog 182): the target frame of the selected array and,
// when a source is allowed, the path and frame of the array to copy from.

#include <QDialog>
#include <QString>

class QLineEdit;
class QSpinBox;

namespace kestrel {

class ArrayCopy : public QDialog {
  Q_OBJECT
 public:
  explicit ArrayCopy(QWidget* parent = nullptr);

  // The values; set them before exec, read them after OK.
  int targetFrame = 0;    // 1512
  QString sourcePath;     // 1023
  int sourceFrame = 0;    // 1504
  // False: the source controls are disabled at opening.
  bool allowSource = true;

  int exec() override;
  void accept() override;

 private:
  QSpinBox* targetFrame_;
  QLineEdit* sourcePath_;
  QSpinBox* sourceFrame_;
};

}  // namespace kestrel
