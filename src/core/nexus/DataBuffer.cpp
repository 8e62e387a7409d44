/*
 * Makes and gives up C-allocator blocks: Allocate zero-fills with calloc, and the other factories
 * build on it or adopt a block. The size stays 0 whenever no block is held, so a failed allocation
 * yields an empty buffer.
 */
#include "nexus/DataBuffer.h"

#include <cstring>

namespace kestrel {

DataBuffer DataBuffer::Allocate(std::size_t bytes) {
  DataBuffer buffer;
  if (bytes == 0) return buffer;
  buffer.block_.reset(static_cast<std::byte*>(std::calloc(bytes, 1)));
  buffer.size_ = buffer.block_ ? bytes : 0;
  return buffer;
}

DataBuffer DataBuffer::Adopt(void* block, std::size_t bytes) noexcept {
  DataBuffer buffer;
  buffer.block_.reset(static_cast<std::byte*>(block));
  buffer.size_ = block ? bytes : 0;
  return buffer;
}

DataBuffer DataBuffer::Copy(const void* source, std::size_t bytes) {
  DataBuffer buffer = Allocate(bytes);
  if (buffer && source) std::memcpy(buffer.data(), source, bytes);
  return buffer;
}

DataBuffer DataBuffer::FromText(std::string_view text) {
  // The extra byte stays zero from calloc, so the text ends in NUL; empty text still gives a
  // one-byte buffer.
  DataBuffer buffer = Allocate(text.size() + 1);
  if (buffer && !text.empty()) std::memcpy(buffer.data(), text.data(), text.size());
  return buffer;
}

void* DataBuffer::Release() noexcept {
  size_ = 0;
  return block_.release();
}

void DataBuffer::Reset() noexcept {
  block_.reset();
  size_ = 0;
}

}  // namespace kestrel
