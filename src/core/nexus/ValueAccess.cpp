/*
 * Reads single elements of a node or attribute after waiting for its data, and gives EMPTY or
 * NO_INT when the record cannot be read.
 */
#include "nexus/ValueAccess.h"

#include "nexus/NXdaten.h"
#include "numeric/Empty.h"

namespace kestrel {
namespace {
constexpr int kValueWaitSeconds = 600;
}  // namespace

namespace detail {
std::int32_t ReadyElementCount(NXattribute* node) {
  if (!node) return -1;
  // Attributes count as one-dimensional records of their element count.
  if (NXdaten* n = AsNode(node); n && (n->IsGroup() || n->Rank() < 1)) return -1;
  if (node->WaitInMemory(kValueWaitSeconds) != 1) return -1;
  if (!node->HasData()) return -1;
  return node->ElementCount();
}
}  // namespace detail

double ValueAsDouble(NXattribute* node, std::int32_t index, bool scalarFallback, std::int32_t request) {
  const std::int32_t count = detail::ReadyElementCount(node);
  if (count < 0) return EMPTY;
  if (index >= 0 && index < count) return node->GetDouble(index, request);
  // With the fallback set, a record of at most one element answers any out-of-range index with
  // element 0.
  if (scalarFallback && count <= 1) return node->GetDouble(0, request);
  return EMPTY;
}

std::int32_t ValueAsInt(NXattribute* node, std::int32_t index, std::int32_t request) {
  if (detail::ReadyElementCount(node) < 0) return NO_INT;
  return node->GetInt(index, request);
}

}  // namespace kestrel
