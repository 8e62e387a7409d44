#pragma once
// Shared by the fuzz targets: the input as text, and checks that stop the
// run (abort) with a message when a property fails, so that libFuzzer keeps
// the input as a crash.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "instrument/DefinitionNode.h"

namespace kestrel::fuzz {

inline std::string_view Text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "property failed: %s\n", what.c_str());
  std::abort();
}

inline void Check(bool condition, const std::string& what) {
  if (!condition) Fail(what);
}

// Whether two lists hold the same names, types, dimensions, sources,
// comments, experiment types, compress and docs in the same shape (and the
// same classes for groups).
inline bool SameTrees(const DefinitionNode* a, const DefinitionNode* b) {
  DefinitionWalk x(const_cast<DefinitionNode*>(a));
  DefinitionWalk y(const_cast<DefinitionNode*>(b));
  for (;;) {
    const WalkEntry p = x.Next();
    const WalkEntry q = y.Next();
    if (!p.node || !q.node) return !p.node && !q.node;
    const DefinitionNode& m = *p.node;
    const DefinitionNode& n = *q.node;
    if (p.depth != q.depth || m.name != n.name || m.type != n.type || m.dimensions != n.dimensions ||
        m.source != n.source || m.comment != n.comment || m.experimentTypes != n.experimentTypes ||
        m.compress != n.compress || m.doc != n.doc || (m.IsGroup() && m.className != n.className))
      return false;
  }
}

}  // namespace kestrel::fuzz
