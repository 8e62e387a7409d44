#pragma once
// The name filter of the file dialogs that pick measurement files.

namespace kestrel {

// NeXus files in either container under the endings they come with, then all
// files (a measurement saved under another ending still opens).
inline constexpr const char* kMeasurementFileFilter = "NeXus (*.nxs *.nx5 *.h5 *.hdf *.hdf5);;All Files (*)";

}  // namespace kestrel
