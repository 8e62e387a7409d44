// kestrel-hdf4-probe FILE SECONDS: opens an HDF4 NeXus file, walks it as the
// loader's first scan does and closes it, within SECONDS (then SIGALRM ends
// it). Exit code 0: readable; 3: the NeXus library refused the file; a
// signal or anything else: the library failed on it. Kestrel starts it for
// every HDF4 file before opening the file itself, because the HDF4 library
// crashes on some damaged files instead of failing.
#include <cstdlib>
#include <string>

#include "nexus/io/Hdf4Probe.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  return kestrel::RunHdf4Probe(argv[1], std::atoi(argv[2]));
}
