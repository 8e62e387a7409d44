/*
 * Compresses and decompresses whole zlib streams: through libdeflate when KESTREL_HAVE_LIBDEFLATE
 * is defined, otherwise through zlib, with the same five functions in both branches. In the
 * libdeflate branch, function-local static pools lend out decompressors and level-1 compressors.
 * Each call takes one before it works and gives it back after, so their tables are reused from
 * call to call and across threads. ZlibDeflate sizes its vector with ZlibDeflateBound, fills it
 * through ZlibDeflateInto and shrinks it to the stream's length; a result of 0 from either counts
 * as failure.
 */
#include "nexus/io/ZlibStream.h"

#include <mutex>
#include <vector>

#ifdef KESTREL_HAVE_LIBDEFLATE
#include <libdeflate.h>
#else
#include <zlib.h>
#endif

namespace kestrel {

#ifdef KESTREL_HAVE_LIBDEFLATE

namespace {

// The library's (de)compressors hold tables worth keeping between chunks.
// They are lent from a pool rather than kept per thread: a thread_local
// object with a destructor registers that destructor for every worker
// thread, and the C library aborts the process when that registration finds
// no memory.
template <class T, T* (*Make)(), void (*Free)(T*)>
class Pool {
 public:
  ~Pool() {
    for (T* t : free_) Free(t);
  }
  // Only the list is locked; Make runs outside the lock, so a slow allocation does not block other
  // threads. The result is null when Make fails, and each caller checks for that.
  T* Take() {
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        T* t = free_.back();
        free_.pop_back();
        return t;
      }
    }
    return Make();
  }
  // At most 16 idle objects are kept. Beyond that, or when push_back throws, the object is freed
  // instead, so Give never throws. A null pointer is ignored.
  void Give(T* t) {
    if (!t) return;
    std::lock_guard lock(mutex_);
    try {
      if (free_.size() < 16) {
        free_.push_back(t);
        return;
      }
    } catch (...) {
    }
    Free(t);
  }

 private:
  std::mutex mutex_;
  std::vector<T*> free_;
};

libdeflate_decompressor* MakeDecompressor() { return libdeflate_alloc_decompressor(); }
// Level 1 is the only level ZlibDeflateInto takes from this pool.
libdeflate_compressor* MakeCompressor() { return libdeflate_alloc_compressor(1); }

Pool<libdeflate_decompressor, MakeDecompressor, libdeflate_free_decompressor>& Decompressors() {
  static Pool<libdeflate_decompressor, MakeDecompressor, libdeflate_free_decompressor> pool;
  return pool;
}

// Level 1, the level of every stream this program writes; other levels get a
// compressor of their own.
Pool<libdeflate_compressor, MakeCompressor, libdeflate_free_compressor>& Compressors() {
  static Pool<libdeflate_compressor, MakeCompressor, libdeflate_free_compressor> pool;
  return pool;
}

}  // namespace

bool ZlibInflate(const unsigned char* in, std::size_t inBytes, unsigned char* out, std::size_t outBytes) {
  libdeflate_decompressor* d = Decompressors().Take();
  if (!d) return false;
  std::size_t inUsed = 0, outMade = 0;
  // Because the _ex form reports outMade, the call also succeeds for a stream shorter than the
  // buffer. For example, a stream of 4000 bytes into outBytes 4096 gives SUCCESS but fails the
  // size check below.
  const libdeflate_result result = libdeflate_zlib_decompress_ex(d, in, inBytes, out, outBytes, &inUsed, &outMade);
  // The decompressor goes back before the result is looked at, so a damaged stream does not cost
  // the pool an object.
  Decompressors().Give(d);
  return result == LIBDEFLATE_SUCCESS && outMade == outBytes;
}

std::size_t ZlibDeflateBound(std::size_t size) {
  libdeflate_compressor* c = Compressors().Take();
  // No compressor could be made; ZlibDeflate takes the 0 bound as failure.
  if (!c) return 0;
  const std::size_t bound = libdeflate_zlib_compress_bound(c, size);
  Compressors().Give(c);
  return bound;
}

std::size_t ZlibDeflateInto(const unsigned char* in, std::size_t size, int level, unsigned char* out,
                            std::size_t capacity) {
  // Any other level allocates and frees a compressor on each call.
  const bool pooled = level == 1;
  libdeflate_compressor* c = pooled ? Compressors().Take() : libdeflate_alloc_compressor(level);
  if (!c) return 0;
  // libdeflate returns 0 when the stream does not fit in capacity, which is also this function's
  // failure value.
  const std::size_t made = libdeflate_zlib_compress(c, in, size, out, capacity);
  if (pooled)
    Compressors().Give(c);
  else
    libdeflate_free_compressor(c);
  return made;
}

bool ZlibDeflate(const unsigned char* in, std::size_t size, int level, std::vector<unsigned char>& out) {
  std::size_t made = 0;
  try {
    out.resize(ZlibDeflateBound(size));
    // An empty vector means the bound was 0 because no compressor could be made.
    made = out.empty() ? 0 : ZlibDeflateInto(in, size, level, out.data(), out.size());
  } catch (...) {
    made = 0;  // no memory for the output
  }
  if (made == 0) return false;
  out.resize(made);
  return true;
}

const char* ZlibStreamLibrary() { return "libdeflate"; }

#else

bool ZlibInflate(const unsigned char* in, std::size_t inBytes, unsigned char* out, std::size_t outBytes) {
  // Zero-initialised, so zalloc, zfree and opaque are null and zlib uses its default allocator.
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return false;
  stream.next_in = const_cast<unsigned char*>(in);
  stream.avail_in = static_cast<uInt>(inBytes);
  stream.next_out = out;
  stream.avail_out = static_cast<uInt>(outBytes);
  // With Z_FINISH and the whole input at once, the stream must end in this one call; an output
  // buffer that is too small gives Z_BUF_ERROR and thus false.
  const int status = inflate(&stream, Z_FINISH);
  // total_out must equal outBytes, so a stream that ends early is rejected too.
  const bool whole = status == Z_STREAM_END && stream.total_out == outBytes;
  // Runs on every path after a successful init, so zlib's state is always released.
  inflateEnd(&stream);
  return whole;
}

std::size_t ZlibDeflateBound(std::size_t size) { return compressBound(static_cast<uLong>(size)); }

std::size_t ZlibDeflateInto(const unsigned char* in, std::size_t size, int level, unsigned char* out,
                            std::size_t capacity) {
  uLongf length = static_cast<uLongf>(capacity);
  // compress2 replaces length with the compressed size. When capacity is too small it returns
  // Z_BUF_ERROR, and this function answers 0.
  if (compress2(out, &length, in, static_cast<uLong>(size), level) != Z_OK) return 0;
  return length;
}

bool ZlibDeflate(const unsigned char* in, std::size_t size, int level, std::vector<unsigned char>& out) {
  out.resize(ZlibDeflateBound(size));
  const std::size_t made = ZlibDeflateInto(in, size, level, out.data(), out.size());
  if (made == 0) return false;
  out.resize(made);
  return true;
}

const char* ZlibStreamLibrary() { return "zlib"; }

#endif

}  // namespace kestrel
