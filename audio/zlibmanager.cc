// Raw-deflate inflation behind a skipped gzip header.
#include "audio/zlibmanager.h"

#include <zlib.h>

#include <new>

// Construction only records the buffers or allocates the output; the first inflate() or
// getOutput() does the work, and reports a failed allocation as false or null.
ZlibManager::ZlibManager(unsigned inSize, const unsigned char* in, unsigned outSize,
                         unsigned char* out)
    : in_(in), inSize_(inSize), out_(out), outSize_(outSize), ownsOutput_(out == nullptr) {
  if (!out_) out_ = new (std::nothrow) unsigned char[outSize_ ? outSize_ : 1];
}

ZlibManager::~ZlibManager() {
  if (ownsOutput_) delete[] out_;
}

bool ZlibManager::inflate() {
  if (tried_) return ok_;
  tried_ = true;
  // Too short to hold the header: nothing to inflate (and no length wraps).
  if (!in_ || !out_ || inSize_ < kGzipHeaderSize) return ok_ = false;

  z_stream zs = {};
  zs.next_in = const_cast<Bytef*>(in_ + kGzipHeaderSize);
  zs.avail_in = inSize_ - kGzipHeaderSize;
  zs.next_out = out_;
  zs.avail_out = outSize_;
  // Negative window bits select raw deflate, here with a window of up to 32 KiB (2^15).
  if (inflateInit2(&zs, -15) != Z_OK) return ok_ = false;
  int rc = ::inflate(&zs, Z_FINISH);
  // With outSize_ 100, a 90-byte result leaves avail_out at 10 and fails; a 110-byte one stops
  // short of Z_STREAM_END.
  ok_ = rc == Z_STREAM_END && zs.avail_out == 0;
  inflateEnd(&zs);
  return ok_;
}

unsigned char* ZlibManager::getOutput() { return inflate() ? out_ : nullptr; }
