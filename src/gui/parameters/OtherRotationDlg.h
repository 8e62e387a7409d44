#pragma once
// OtherRotationDlg ("Other Rotation Axis"): the path of the node to use as
// rotation axis when none of the known axes fits.

#include <QDialog>
#include <string>

class QLineEdit;

namespace kestrel {

class OtherRotationDlg : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kPathId = 1186;

  explicit OtherRotationDlg(const std::string& path, QWidget* parent = nullptr);
  std::string Path() const;

 private:
  QLineEdit* path_;
};

}  // namespace kestrel
