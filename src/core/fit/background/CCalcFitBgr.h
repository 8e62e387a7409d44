#pragma once
// CCalcFitBgr: the calculation job of the background fit. The points are
// the cells of a map (up to three coordinates: origin + index x step per
// axis; a missing axis counts 0, a fourth axis is not part of the model);
// the model is the radial polynomial of BackgroundModel.h with analytic
// derivatives, evaluated row by row of the map's first axis.

#include "fit/CCalcFit.h"

namespace kestrel {

class CCalcFitBgr : public CCalcFit {
 public:
  CCalcFitBgr() { SetName("CalcFitBgr"); }
  const char* ClassName() const override { return "CCalcFitBgr"; }

  double Model(const double* coordinates) override;
  bool CalcPoints(int dataSet) override;
};

}  // namespace kestrel
