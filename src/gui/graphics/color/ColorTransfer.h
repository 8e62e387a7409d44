#pragma once
// The colour settings a new colour view starts with, and the "Transfer to
// New Win." choice of the colour page that hands a view's settings on:
//   "None"     (option 0): new views take the stored defaults ("Color
//              Attributs": scale, lower and upper colour, logarithmic
//              mapping); their range comes from the scale file when it
//              stores one, else from the data;
//   "Document" (option 1): new views of the same document take the settings
//              of the view whose page was closed with this choice, range and
//              logarithmic mapping included;
//   "General"  (option 2): the settings become the stored defaults, range
//              included, for every new view (and after a restart).
// The choice is the application option "Color-Fillmode", which presets the
// page's combo box.

#include <string>

namespace kestrel {

class CKestrelDoc;
class ParaColor;

inline constexpr int kTransferNone = 0;
inline constexpr int kTransferDocument = 1;
inline constexpr int kTransferGeneral = 2;

// The option value of a transfer choice text ("Document" 1, "General" 2,
// anything else 0).
int TransferOption(const std::string& choice);

// Sets up the colour settings of a new view of the document (after its
// scale directory was bound) as the transfer option says.
void ApplyNewViewColors(ParaColor& color, CKestrelDoc& document);

// The colour page of a view of the document was closed with OK: records its
// transfer choice as the option and hands the settings on as it says.
void TransferColors(const ParaColor& color, CKestrelDoc* document);

}  // namespace kestrel
