#pragma once
// What a view computes with, checked before it computes.
//
// An item the file holds but that cannot be read or is not a finite number
// is told to the user in one message naming the file, each item and its
// reason and what stands in for it (the item's default, or the frames that
// need it left out); the view then computes with the stand-ins, says so in
// its log and keeps the lines (ViewStandIns, for the view's life, as
// the stand-ins stay in place) for whoever shows or exports its result. A
// finding is told once per view, not at every recalculation. An item the file lacks lets its default stand in and
// is logged only.

#include <string>
#include <vector>

namespace kestrel {

class CViewPlus;
class ParameterAudit;

// Tells the audit's findings as above and puts the stand-ins in place.
// Returns the message shown ("" when there was nothing to tell now).
std::string AcceptParameterStandIns(CViewPlus& view, ParameterAudit& audit);

// What stood in for parameters of the file that could not be used in the
// view's calculations, one line each ("ITEM (WHAT) cannot be used: REASON;
// the default 0 stands in"); empty when nothing did.
std::vector<std::string> ViewStandIns(const CViewPlus& view);

}  // namespace kestrel
