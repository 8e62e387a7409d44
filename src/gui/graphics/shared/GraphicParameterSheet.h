#pragma once
// GraphicParameter: the "Graphic Parameter" property sheet of a plot view
// (a dialog with one tab per page over the view's GraphicParameterValues)
// and its main and axis pages. Opening it clears the pending-update mask;
// OK writes every page back, Cancel writes nothing.

#include <QDialog>
#include <QFont>
#include <QString>
#include <functional>
#include <vector>

#include "graphics/shared/GraphicParameterValues.h"
#include "graphics/shared/GraphicParameterPage.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QTabWidget;

namespace kestrel {

class NXattribute;

// "Main Parameter" (dialog 107).
class GraphicParameterMain : public GraphicParameterPage {
  Q_OBJECT
 public:
  GraphicParameterMain(GraphicMainValues& data, GraphicUpdateRecord& owner, QWidget* parent = nullptr);
  bool Validate() override;
  void Apply() override;

 private:
  struct FontChoice {
    MyFonts* target;
    MyFonts chosen;
    bool edited = false;
  };
  void EditFont(int index);

  GraphicMainValues& data_;
  QLineEdit* title_;
  QLineEdit* subtitle_;
  QLineEdit* ratio_;
  QCheckBox* keepAspect_;
  QLineEdit* border_;
  std::vector<FontChoice> fonts_;
  double ratioValue_ = 1.0;
  double borderValue_ = 1.0;
};

// An axis page (dialog 131).
class GraphicParameterAxis : public GraphicParameterPage {
  Q_OBJECT
 public:
  // node: the data node of the view's request (its rank decides the list
  // of axis variables); may be null.
  GraphicParameterAxis(GraphicAxisValues& data, GraphicUpdateRecord& owner, NXattribute* node,
                       QWidget* parent = nullptr);
  bool Validate() override;
  void Apply() override;

 private:
  GraphicAxisValues& data_;
  QComboBox* variable_;
  QLineEdit* edits_[8];  // minimum, maximum, main from, to, width, small from, to, width
  double values_[8] = {};
  QLineEdit* title_;
  bool rangeEdited_ = false;
};

class CViewGraphic;
class ParaColor;

class GraphicParameter : public QDialog {
  Q_OBJECT
 public:
  // Pages in their order; the third axis page is kept but never shown.
  enum Page { kMainPage = 0, kXAxisPage = 1, kYAxisPage = 2, kColorPage = 3, k2DPage = 4 };

  // node: the data node of the view's request (axis variables); color: the
  // colour page's settings (colour views); curves: the line views' records
  // (their page is shown once PrepareCurves ran). All may be null.
  GraphicParameter(GraphicParameterValues& values, NXattribute* node, ParaColor* color, CurveParameters* curves,
                   QWidget* parent = nullptr);
  // Makes the page current (ignored when the page is not shown).
  void ShowPage(int page);
  QTabWidget* Tabs() const { return tabs_; }

  void accept() override;

  // Runs the sheet of a view modally on a page; true on OK. Colour views
  // get their colour page.
  static bool RunForView(CViewGraphic& view, int page);
  // Makes RunForView the sheet of every plot view.
  static void Install();

  // Makes the colour page (installed by the colour-scale page); without one
  // the sheet shows no colour page. The page may offer the slots
  // "bool Validate()" and "void Apply()", called on OK.
  using ColorPageFactory = std::function<QWidget*(ParaColor& color, GraphicUpdateRecord& owner, QWidget* parent)>;
  static void SetColorPageFactory(ColorPageFactory factory);

 private:
  GraphicParameterValues& values_;
  QTabWidget* tabs_;
  std::vector<GraphicParameterPage*> pages_;
  QWidget* colorPage_ = nullptr;
  int pageIndex_[5] = {-1, -1, -1, -1, -1};
};

}  // namespace kestrel
