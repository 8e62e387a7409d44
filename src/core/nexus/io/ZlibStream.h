#pragma once
// zlib streams (RFC 1950) as HDF5's deflate filter stores chunks: whole
// buffers in, whole buffers out. Through libdeflate where the build has it
// (several times faster in both directions, the checksum included), else
// through zlib. Both check the stream's checksum.

#include <cstddef>
#include <vector>

namespace kestrel {

// Inflates `in` into `out`, which the stream must fill exactly; false for a
// damaged stream, a wrong checksum or another size.
bool ZlibInflate(const unsigned char* in, std::size_t inBytes, unsigned char* out, std::size_t outBytes);

// Deflates `in` at `level` (1: fastest) into `out` (resized to the stream).
bool ZlibDeflate(const unsigned char* in, std::size_t size, int level, std::vector<unsigned char>& out);

// The most bytes the stream of `size` bytes can take (ZlibDeflateInto).
std::size_t ZlibDeflateBound(std::size_t size);

// Deflates `in` at `level` into out[0 .. capacity - 1], a buffer the caller
// keeps from stream to stream (nothing of it is cleared first). The stream's
// length, 0 when it does not fit or the library fails.
std::size_t ZlibDeflateInto(const unsigned char* in, std::size_t size, int level, unsigned char* out,
                            std::size_t capacity);

// Which library does the work: "libdeflate" or "zlib".
const char* ZlibStreamLibrary();

}  // namespace kestrel
