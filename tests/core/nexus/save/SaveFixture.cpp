/*
 * Test helpers for saving: they make simulated measurement files, damage one frame's chunk in an
 * HDF5 file, checksum files and compare two loaded trees. CompareSubtrees walks the first tree by
 * name and looks each attribute and child up in the second. Values are compared as raw bytes,
 * which Bytes copies out under the record's lock.
 */
#include "SaveFixture.h"

#include <hdf5.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "nexus/NXdaten.h"
#include "simulate/MeasurementSimulator.h"

namespace kestrel::test {

std::string SimulatedMeasurement(const std::string& folder, const std::string& name, bool hdf4, std::uint64_t seed,
                                 int frames) {
  sim::SimulationSettings settings;
  settings.kind = sim::SampleKind::Crystal;
  settings.frames = frames;
  settings.detectors = 1;
  settings.hdf4 = hdf4;
  settings.seed = seed;
  settings.out = folder + "/" + name;
  std::string error;
  // An empty path signals failure; the simulator's error text is dropped.
  return sim::SimulateMeasurement(settings, error) ? settings.out : std::string();
}

bool DamageFrameChunk(const std::string& path, const std::string& dataset, int frame) {
  haddr_t address = HADDR_UNDEF;
  hsize_t size = 0;
  const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if (file < 0) return false;
  const hid_t set = H5Dopen2(file, dataset.c_str(), H5P_DEFAULT);
  if (set >= 0) {
    // The chunk holding frame starts at this offset, which assumes a three-dimensional dataset
    // with frames along the first axis.
    const hsize_t offset[3] = {static_cast<hsize_t>(frame), 0, 0};
    unsigned mask = 0;
    if (H5Dget_chunk_info_by_coord(set, offset, &mask, &address, &size) < 0) address = HADDR_UNDEF;
    H5Dclose(set);
  }
  // The HDF5 file is closed before its bytes are overwritten through a plain stream.
  H5Fclose(file);
  if (address == HADDR_UNDEF || size < 16) return false;
  std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(static_cast<std::streamoff>(address));
  // The whole stored chunk is overwritten, so that frame no longer reads, while the other chunks
  // stay intact.
  const std::string garbage(static_cast<std::size_t>(size), '\xA5');
  out.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  return static_cast<bool>(out);
}

std::string FileChecksum(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string all = bytes.str();
  // FNV-1a over every byte.
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : all) h = (h ^ c) * 1099511628211ull;
  // Returns size and hash in decimal, joined by a colon. An unreadable file gives the empty
  // string.
  return std::to_string(all.size()) + ":" + std::to_string(h);
}

namespace {

std::string Bytes(NXattribute* record) {
  // Count and data are read under the record's lock, and at most DataBytesLocked bytes are copied.
  record->Lock();
  std::string out;
  const std::int32_t count = record->ElementCountLocked();
  const std::int32_t size = record->ElementSize();
  if (record->DataLocked() && size > 0 && count > 0) {
    std::size_t n = static_cast<std::size_t>(count) * static_cast<std::size_t>(size);
    if (n > record->DataBytesLocked()) n = record->DataBytesLocked();
    out.assign(reinterpret_cast<const char*>(record->DataLocked()), n);
  }
  record->Unlock();
  // Texts compare without trailing NULs and blanks.
  if (record->Type() == nxtype::kChar) {
    const std::size_t nul = out.find('\0');
    if (nul != std::string::npos) out.resize(nul);
    while (!out.empty() && out.back() == ' ') out.pop_back();
  }
  return out;
}

// Linear search; the first child with the name wins.
NXdaten* ChildNamed(NXdaten* group, const std::string& name) {
  for (NXdaten* c = group->FirstChild(); c; c = c->NextSibling())
    if (c->Name() == name) return c;
  return nullptr;
}

}  // namespace

std::string CompareSubtrees(NXdaten* a, NXdaten* b) {
  for (NXattribute* x = a->FirstAttribute(); x; x = x->Next()) {
    // Unnamed attributes are skipped. The check runs one way only: attributes and children found
    // only in b are not reported.
    if (x->Name().empty()) continue;
    NXattribute* y = b->FirstAttribute();
    while (y && y->Name() != x->Name()) y = y->Next();
    if (!y) return x->GetPath() + ": attribute missing";
    if (Bytes(x) != Bytes(y)) return x->GetPath() + ": attribute differs";
  }
  if (!a->IsGroup()) {
    if (a->Type() != b->Type()) return a->GetPath() + ": type differs";
    // Text datasets are compared by their trimmed bytes only, so their dims may differ.
    if (a->Type() != nxtype::kChar && a->Dims() != b->Dims()) return a->GetPath() + ": dims differ";
    // Data that is not loaded counts as a difference; it is not compared.
    if (!a->InMemory() || !b->InMemory()) return a->GetPath() + ": data not in memory";
    if (Bytes(a) != Bytes(b)) return a->GetPath() + ": data differ";
    return {};
  }
  for (NXdaten* child = a->FirstChild(); child; child = child->NextSibling()) {
    NXdaten* other = ChildNamed(b, child->Name());
    if (!other) return child->GetPath() + ": missing";
    if (child->IsGroup() != other->IsGroup()) return child->GetPath() + ": kind differs";
    if (child->IsGroup() && child->ClassName() != other->ClassName()) return child->GetPath() + ": class differs";
    const std::string difference = CompareSubtrees(child, other);
    if (!difference.empty()) return difference;
  }
  return {};
}

}  // namespace kestrel::test
