// CViewPlusDlg: the form view base.
#include "views/CViewPlusDlg.h"

#include <QApplication>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kestrel {

// The object name is the template name, and the form gets the same name with "Form" added. The
// focus lambda only records widgets inside the form, so nothing is recorded before the first
// update creates form_.
CViewPlusDlg::CViewPlusDlg(const QString& templateName, CKestrelDoc& document, std::unique_ptr<ViewRequest> request,
                           QWidget* parent)
    : CViewPlus(document, std::move(request), parent), templateName_(templateName) {
  setObjectName(templateName);
  // Remembers the control inside the form that holds the focus.
  focusConnection_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    // lastFocus_ is a QPointer, so it becomes null if the remembered control is deleted.
    if (now && form_ && form_->isAncestorOf(now)) lastFocus_ = now;
  });
}

// Drops the application-wide focus connection before the members it reads are destroyed.
CViewPlusDlg::~CViewPlusDlg() { disconnect(focusConnection_); }

void CViewPlusDlg::OnInitialUpdate() {
  // The form is built only once; later calls go straight to the base's update.
  if (!form_) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    form_ = new QWidget(scroll);
    form_->setObjectName(templateName_ + "Form");
    // The subclass fills the form before it goes into the scroll area and before the base's first
    // update runs.
    CreateControls(*form_);
    scroll->setWidget(form_);
    layout->addWidget(scroll);
  }
  CViewPlus::OnInitialUpdate();
}

void CViewPlusDlg::OnActivateView(bool active) {
  CViewPlus::OnActivateView(active);
  // Focus is restored only when the view becomes active, a control was remembered, and the focus
  // is somewhere else.
  if (active && lastFocus_ && lastFocus_ != QApplication::focusWidget()) lastFocus_->setFocus(Qt::OtherFocusReason);
}

}  // namespace kestrel
