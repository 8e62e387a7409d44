/*
 * Writes the modified parts of an in-memory tree into a file opened for writing. WriteList walks a
 * sibling chain and descends into each group after creating or opening it in the file.
 * WriteDataset creates each dataset, or reuses the one the file already has, and writes its values
 * while it holds the node's lock. It writes sparse values through WriteSparse, and WriteAttributes
 * adds the node's attributes. The file position moves with the walk: each group is closed after
 * its children, and each dataset after its values and attributes. Datasets whose values fail are
 * collected by path instead of stopping the walk.
 */
#include "nexus/save/WriteTree.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "nexus/NXdaten.h"
#include "nexus/SparseElements.h"
#include "nexus/io/NexusWriteFile.h"

namespace kestrel {

namespace {

// With `all`, every attribute that is in memory is written, which is how a dataset that was just
// made anew gets its attributes; otherwise only the modified ones are written. An attribute is
// skipped unless its buffer holds at least count times size bytes; for example, 3 elements of 4
// bytes need 12 bytes.
void WriteAttributes(NXdaten& node, NexusWriteFile& file, bool all) {
  for (NXattribute* a = node.FirstAttribute(); a; a = a->Next()) {
    if (!all && !(a->StateBits() & nodestate::kModified)) continue;
    if (a->Name().empty() || !a->InMemory()) continue;
    // Count, size and data are read under one lock, so that they describe the same buffer.
    const NodeLock lock(*a);
    const std::int32_t count = a->ElementCountLocked();
    const std::int32_t size = a->ElementSize();
    if (a->DataLocked() && size > 0 && count >= 0 &&
        a->DataBytesLocked() >= static_cast<std::size_t>(count) * static_cast<std::size_t>(size)) {
      file.PutAttr(a->Name(), a->DataLocked(), count, a->Type());
    }
  }
}

// Writes sparse elements (float64) into the open dataset: with `filled` only
// the blocks that differ from the fill (the others read as the fill), else
// every block; a block at a time where the backend writes rows, else all
// at once. The caller holds the node's lock.
bool WriteSparse(const SparseElements& sparse, const std::vector<std::int32_t>& dims, bool filled,
                 NexusWriteFile& file) {
  const std::int64_t count = sparse.Count();
  if (!file.CanPutRows()) {
    // All values at once (an HDF4 copy): without the memory for them the
    // dataset is reported as not written.
    const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(double);
    DataBuffer all = DataBuffer::Allocate(bytes);
    if (!all) return false;
    sparse.Read(0, count, reinterpret_cast<double*>(all.data()));
    return file.PutData(all.data(), bytes) == NX_OK;
  }
  // Each row is one index of the first dimension. For dims {10, 4, 5}, count is 200, so
  // rowElements is 20 and totalRows is 10; with 4 rows per block, block 2 starts at row 8 and
  // writes n = min(4, 10 - 8) = 2 rows.
  const std::int64_t rows = sparse.RowsPerBlock(dims);
  const std::int64_t rowElements = dims.empty() || dims[0] < 1 ? 1 : count / dims[0];
  const std::int64_t totalRows = rowElements > 0 ? count / rowElements : 0;
  std::vector<double> block(static_cast<std::size_t>(sparse.BlockElements()));
  for (std::int64_t b = 0; b < sparse.BlockCount(); ++b) {
    // A skipped block is never written, so the file gives the fill value for it.
    if (filled && !sparse.BlockDiffers(b)) continue;
    const std::int64_t firstRow = b * rows;
    const std::int64_t n = std::min(rows, totalRows - firstRow);
    // Blocks past the last row hold nothing to write.
    if (n < 1) break;
    sparse.Read(firstRow * rowElements, n * rowElements, block.data());
    if (file.PutRows(firstRow, n, block.data(), static_cast<std::size_t>(n * rowElements) * sizeof(double)) != NX_OK)
      return false;
  }
  return true;
}

// Only modified datasets with their values in memory are created and written. Any other dataset is
// still opened, so that its modified attributes reach the file.
void WriteDataset(NXdaten& node, NexusWriteFile& file, std::vector<std::string>& unwritten) {
  const bool modified = (node.StateBits() & nodestate::kModified) != 0;
  bool writeData = modified && node.InMemory();
  bool recreated = false;
  const std::vector<std::int32_t> nodeDims = node.Dims();
  std::vector<std::int32_t> dims = nodeDims;
  // A node without dimensions is written as a one-element dataset.
  if (dims.empty()) dims.push_back(1);
  std::vector<std::int64_t> dims64(dims.begin(), dims.end());
  const std::int64_t count = ProductOfDims(dims);
  // Sparse elements: a chunked dataset whose unwritten chunks read as the fill.
  double fill = 0.0;
  std::int64_t sparseRows = 0;
  bool filled = false;
  // This short lock only reads the fill value and the rows per block; a positive row count selects
  // the chunked, filled creation.
  if (writeData) {
    const NodeLock lock(node);
    if (const SparseElements* sparse = node.SparseLocked()) {
      fill = sparse->Fill();
      sparseRows = sparse->RowsPerBlock(dims);
    }
  }
  if (writeData) {
    // A negative element count cannot be turned into a dataset, so the path is listed as
    // unwritten.
    if (count < 0) {
      unwritten.push_back(node.GetPath());
      return;
    }
    const int status = sparseRows > 0 ? file.MakeFilledData(node.Name(), node.Type(), dims64, sparseRows, fill, filled)
                                      : file.MakeData(node.Name(), node.Type(), dims64, count > kCompressAbove);
    // kNexusExists means the file's dataset is written into as it stands. kNexusRecreated means it
    // was made anew, so every attribute is written again below.
    recreated = status == kNexusRecreated;
    if (status != NX_OK && status != kNexusRecreated && status != kNexusExists) {
      // The file holds a dataset of another shape: the values never go into it.
      unwritten.push_back(node.GetPath());
      return;
    }
  }
  if (file.OpenData(node.Name()) != NX_OK) {
    if (writeData) unwritten.push_back(node.GetPath());
    return;
  }
  if (writeData) {
    NodeLock lock(node);
    const std::int32_t size = node.ElementSize();
    bool written = false;
    if (const SparseElements* sparse = node.SparseLocked()) {
      // The dimensions are compared with the copy taken before the dataset was made. If the node
      // changed shape in between, its values are not written and its path is listed.
      written = node.DimsLocked() == nodeDims && sparse->Count() == count && WriteSparse(*sparse, dims, filled, file);
    } else {
      const bool fits = node.DataLocked() && size > 0 && node.DimsLocked() == nodeDims &&
                        node.DataBytesLocked() >= static_cast<std::size_t>(count) * static_cast<std::size_t>(size);
      written = fits && file.PutData(node.DataLocked(), node.DataBytesLocked()) == NX_OK;
    }
    lock.Unlock();
    if (!written) unwritten.push_back(node.GetPath());
  }
  // Runs for written and unwritten datasets alike; the dataset is then closed, so the file is back
  // in its parent group.
  WriteAttributes(node, file, recreated);
  file.CloseData();
}

void WriteList(NXdaten* first, NexusWriteFile& file, bool top, std::vector<std::string>& unwritten) {
  for (NXdaten* node = first; node; node = node->NextSibling()) {
    node->WaitFree();
    if (!node->IsGroup()) {
      WriteDataset(*node, file, unwritten);
      continue;
    }
    // The top-level "Root" group stands for the file's top level: no group is opened for it, its
    // attributes go to the file itself, and its children are written directly there.
    const bool isRoot = top && node->Name() == "Root";
    if (!isRoot) {
      // The result of MakeGroup is not checked; opening decides. If opening with the class fails,
      // it is retried with an empty class.
      if (node->StateBits() & nodestate::kModified) file.MakeGroup(node->Name(), node->ClassName());
      if (file.OpenGroup(node->Name(), node->ClassName()) != NX_OK &&
          file.OpenGroup(node->Name(), std::string()) != NX_OK) {
        continue;  // skipped with everything below it
      }
    }
    WriteAttributes(*node, file, false);
    if (NXdaten* child = node->FirstChild()) WriteList(child, file, false, unwritten);
    if (!isRoot) file.CloseGroup();
  }
}

}  // namespace

// A null node writes nothing and gives an empty list.
std::vector<std::string> WriteTree(NXdaten* node, NexusWriteFile& file) {
  std::vector<std::string> unwritten;
  if (node) WriteList(node, file, true, unwritten);
  return unwritten;
}

}  // namespace kestrel
