#pragma once
// Helpers for building small trees in tests.

#include <atomic>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <vector>

#include "nexus/DataBuffer.h"
#include "nexus/NexusTree.h"
#include "nexus/NodeLoader.h"

namespace kestrel::test {

template <class T>
DataBuffer Buffer(const std::vector<T>& values) {
  DataBuffer buffer = DataBuffer::Allocate(values.size() * sizeof(T));
  if (buffer) std::memcpy(buffer.data(), values.data(), values.size() * sizeof(T));
  return buffer;
}

template <class T>
DataBuffer Buffer(std::initializer_list<T> values) {
  return Buffer(std::vector<T>(values));
}

// A dataset with values under `group` at `path`.
template <class T>
NXdaten* AddData(NXdaten* group, std::string_view path, std::int32_t type, const std::vector<T>& values,
                 std::vector<std::int32_t> dims = {}) {
  if (dims.empty()) dims = {static_cast<std::int32_t>(values.size())};
  return group->InsertByPath(path, type, Buffer(values), std::move(dims));
}

// A dataset whose data are not read yet.
inline NXdaten* AddUnread(NXdaten* group, std::string_view path, std::int32_t type, std::vector<std::int32_t> dims) {
  return group->InsertByPath(path, type, DataBuffer(), std::move(dims));
}

inline NXattribute* AddTextAttribute(NXdaten* node, const std::string& name, std::string_view text) {
  return node->AddAttribute(name, nxtype::kChar, static_cast<std::int32_t>(text.size()), DataBuffer::FromText(text));
}

// Counts load requests; optionally delivers the data at once.
class FakeLoader : public NodeLoader {
 public:
  bool PostLoad(NXattribute* node, NexusTree&) override {
    ++posts;
    node->SetLoadBits(loadbits::kLoadRequested);
    if (deliver) deliver(node);
    return accept;
  }
  std::atomic<int> posts{0};
  bool accept = true;
  std::function<void(NXattribute*)> deliver;
};

}  // namespace kestrel::test
