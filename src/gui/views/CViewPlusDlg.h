#pragma once
// CViewPlusDlg: a view whose window is a form of controls. The form is made
// at the first update; the control that last had the focus gets it back when
// the view becomes active again.

#include <QPointer>
#include <QString>

#include "views/CViewPlus.h"

namespace kestrel {

class CViewPlusDlg : public CViewPlus {
  Q_OBJECT
 public:
  // `templateName` names the form (its object name).
  CViewPlusDlg(const QString& templateName, CKestrelDoc& document, std::unique_ptr<ViewRequest> request,
               QWidget* parent = nullptr);
  ~CViewPlusDlg() override;

  const QString& TemplateName() const { return templateName_; }
  // The form with the controls; null before the first update.
  QWidget* Form() const { return form_; }

  // Makes the form (CreateControls), then the base's first update.
  void OnInitialUpdate() override;
  // Gives the focus back to the control that had it last.
  void OnActivateView(bool active) override;

 protected:
  // Fills the form with the view's controls.
  virtual void CreateControls(QWidget& form) = 0;

 private:
  QString templateName_;
  QWidget* form_ = nullptr;
  QPointer<QWidget> lastFocus_;
  QMetaObject::Connection focusConnection_;
};

}  // namespace kestrel
