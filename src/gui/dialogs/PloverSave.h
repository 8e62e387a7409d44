#pragma once
// The Plover export of a transformed map (command 32836 of the
// transformation view): a save dialog, then the Plover block file.

#include <string>

class QWidget;

namespace kestrel {

class CKestrelDoc;
class DoubleMap;

// Asks for the file name and writes the Plover file of `map`: `monitor` the
// view's Monitor value, `xName` the X axis variable, `yName` the rotation axis
// name, `title` the view title; run number, vestal file and wavelength come
// from the document's entry; `slice` is the plane written of a map with three
// axes (the view's slice). False when cancelled or not written (the user
// was told why).
bool SavePloverFile(QWidget* parent, const DoubleMap& map, CKestrelDoc& document, double monitor,
                    const std::string& xName, const std::string& yName, const std::string& title, int slice);

}  // namespace kestrel
