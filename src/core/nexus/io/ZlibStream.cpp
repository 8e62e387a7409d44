#include "nexus/io/ZlibStream.h"

#include <memory>

#ifdef KESTREL_HAVE_LIBDEFLATE
#include <libdeflate.h>
#else
#include <zlib.h>
#endif

namespace kestrel {

#ifdef KESTREL_HAVE_LIBDEFLATE

namespace {

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};
struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// One of each per thread: they hold tables worth keeping between chunks.
libdeflate_decompressor* Decompressor() {
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d(libdeflate_alloc_decompressor());
  return d.get();
}

libdeflate_compressor* Compressor(int level) {
  thread_local int made = -1;
  thread_local std::unique_ptr<libdeflate_compressor, CompressorDeleter> c;
  if (made != level || !c) {
    c.reset(libdeflate_alloc_compressor(level));
    made = level;
  }
  return c.get();
}

}  // namespace

bool ZlibInflate(const unsigned char* in, std::size_t inBytes, unsigned char* out, std::size_t outBytes) {
  libdeflate_decompressor* d = Decompressor();
  if (!d) return false;
  std::size_t inUsed = 0, outMade = 0;
  const libdeflate_result result = libdeflate_zlib_decompress_ex(d, in, inBytes, out, outBytes, &inUsed, &outMade);
  return result == LIBDEFLATE_SUCCESS && outMade == outBytes;
}

bool ZlibDeflate(const unsigned char* in, std::size_t size, int level, std::vector<unsigned char>& out) {
  libdeflate_compressor* c = Compressor(level);
  if (!c) return false;
  out.resize(libdeflate_zlib_compress_bound(c, size));
  const std::size_t made = libdeflate_zlib_compress(c, in, size, out.data(), out.size());
  if (made == 0) return false;
  out.resize(made);
  return true;
}

const char* ZlibStreamLibrary() { return "libdeflate"; }

#else

bool ZlibInflate(const unsigned char* in, std::size_t inBytes, unsigned char* out, std::size_t outBytes) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return false;
  stream.next_in = const_cast<unsigned char*>(in);
  stream.avail_in = static_cast<uInt>(inBytes);
  stream.next_out = out;
  stream.avail_out = static_cast<uInt>(outBytes);
  const int status = inflate(&stream, Z_FINISH);
  const bool whole = status == Z_STREAM_END && stream.total_out == outBytes;
  inflateEnd(&stream);
  return whole;
}

bool ZlibDeflate(const unsigned char* in, std::size_t size, int level, std::vector<unsigned char>& out) {
  uLongf length = compressBound(static_cast<uLong>(size));
  out.resize(length);
  if (compress2(out.data(), &length, in, static_cast<uLong>(size), level) != Z_OK) return false;
  out.resize(length);
  return true;
}

const char* ZlibStreamLibrary() { return "zlib"; }

#endif

}  // namespace kestrel
