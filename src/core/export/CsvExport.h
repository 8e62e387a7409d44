#pragma once
// CSV text of a map, slice by slice: a list of tuples (x, y, z, value) or a
// table (x across, one row per y). Lines end in CR LF once stored.
//
// Maps of one or two axes are written as a single slice (z = 0), so that every
// map gives a file.

#include <string>

namespace kestrel {

class DoubleMap;

struct CsvOptions {
  std::string delimiter = "\t";  // the dialog's text when it is not empty
  bool emptyAsZero = true;
  double monitor = 1.0;          // values are value x M
};

// Number of slice files the map gives (the cells along its third axis, 1 for
// maps of one or two axes; 0 for a map without cells).
int CsvSliceCount(const DoubleMap& map);

// Texts of slice s (with "\n" line ends).
std::string CsvTupleText(const DoubleMap& map, int slice, const CsvOptions& options);
std::string CsvArrayText(const DoubleMap& map, int slice, const CsvOptions& options);

// The base name of the slice files: the chosen path up to its last "." when
// that "." lies in the file name and is not its first character; otherwise
// the whole path.
std::string CsvBaseName(const std::string& chosenPath);

// base + "_%.4d.csv" with the slice.
std::string CsvSliceName(const std::string& base, int slice);

}  // namespace kestrel
