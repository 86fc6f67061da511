// The MPEG audio decoder kit over libmpg123: one handle per stream, fed a
// whole frame at a time without read-ahead, so that each frame decodes as
// soon as it is fed.
#include "mpegts/mpegaudiokit.h"

#include <mpg123.h>

#include <cstring>
#include <mutex>

namespace mpegaudiokit_detail {

struct KitStream {
  MPEGin_Audio_stream ops;   // first, so the stream pointer is the record's
  mpg123_handle* handle = nullptr;
  unsigned char* out = nullptr;
  uint64_t outSize = 0;
  bool formatKnown = false;   // a frame header was understood
};

KitStream* self(MPEGin_Audio_stream* s) { return reinterpret_cast<KitStream*>(s); }

bool libraryReady() {
  static int const rc = mpg123_init();
  return rc == MPG123_OK;
}

void dropHandle(KitStream& k) {
  if (!k.handle) return;
  mpg123_delete(k.handle);
  k.handle = nullptr;
}

bool makeHandle(KitStream& k) {
  if (k.handle) return true;
  if (!libraryReady()) return false;
  int err = MPG123_OK;
  mpg123_handle* h = mpg123_new(nullptr, &err);
  if (!h) return false;
  long const flags = MPG123_QUIET | MPG123_NO_READAHEAD | MPG123_NO_RESYNC | MPG123_IGNORE_INFOFRAME |
                     MPG123_FORCE_ENDIAN | MPG123_NO_FRANKENSTEIN;
  bool ok = mpg123_param(h, MPG123_FLAGS, flags, 0) == MPG123_OK && mpg123_format_none(h) == MPG123_OK;
  static long const kRates[] = {16000, 22050, 24000, 32000, 44100, 48000};
  for (long rate : kRates)
    ok = ok && mpg123_format(h, rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16) == MPG123_OK;
  ok = ok && mpg123_open_feed(h) == MPG123_OK;
  if (!ok) {
    mpg123_delete(h);
    return false;
  }
  k.handle = h;
  return true;
}

// Whether the bytes start with an MPEG audio Layer I or II frame header
// with a known rate.
bool plausibleHeader(unsigned char const* d, unsigned n) {
  if (n < 4 || d[0] != 0xFF || (d[1] & 0xE0) != 0xE0) return false;
  unsigned const layer = (d[1] >> 1) & 3;
  return (layer == 2 || layer == 3) && (d[2] >> 4) != 15 && ((d[2] >> 2) & 3) != 3;
}

unsigned copyBytes(MPEGin_Audio_stream* s, unsigned char const* data, unsigned length) {
  KitStream& k = *self(s);
  if (!data || length == 0) return 0;
  if (!k.out) {
    // No output area yet: the frame only tells the format.
    k.formatKnown = plausibleHeader(data, length);
    return k.formatKnown ? length : 0;
  }
  if (!makeHandle(k)) return 0;
  size_t done = 0;
  int rc = mpg123_decode(k.handle, data, length, k.out, k.outSize, &done);
  if (rc == MPG123_NEW_FORMAT) rc = mpg123_decode(k.handle, nullptr, 0, k.out, k.outSize, &done);
  if ((rc != MPG123_OK && rc != MPG123_NEED_MORE) || done == 0) {
    // The handle may hold half a frame or an error state: start afresh.
    dropHandle(k);
    return 0;
  }
  if (done < k.outSize) memset(k.out + done, 0, k.outSize - done);
  return length;
}

unsigned auxInfo(MPEGin_Audio_stream* s, uint64_t, unsigned id, void* data, unsigned size) {
  KitStream& k = *self(s);
  switch (id) {
    case kMpegKitReset:
      // A new feed on the handle starts its decoding afresh (the synthesis
      // memory and position too) and keeps its tables.
      if (k.handle && mpg123_open_feed(k.handle) != MPG123_OK) dropHandle(k);
      k.out = nullptr;
      k.outSize = 0;
      k.formatKnown = false;
      return 0;
    case kMpegKitCheck:
      return k.formatKnown ? 0 : kMpegKitFailed;
    case kMpegKitOutput: {
      if (!data || size != sizeof(MpegKitOutputArea)) return kMpegKitFailed;
      MpegKitOutputArea area;
      memcpy(&area, data, sizeof area);
      if (area.pointer == 0 || area.size == 0) return kMpegKitFailed;
      k.out = reinterpret_cast<unsigned char*>(static_cast<uintptr_t>(area.pointer));
      k.outSize = area.size;
      return 0;
    }
    default:
      return kMpegKitFailed;
  }
}

void done(MPEGin_Audio_stream* s, int) { dropHandle(*self(s)); }

void freeStream(MPEGin_Audio_stream* s) {
  KitStream* k = self(s);
  dropHandle(*k);
  delete k;
}

}  // namespace mpegaudiokit_detail

MPEGin_Audio_stream* open_MPEGin_Audio_stream_ex(void* resourceCallback, void*, void*) {
  namespace d = mpegaudiokit_detail;
  if (resourceCallback || !d::libraryReady()) return nullptr;
  d::KitStream* k = new d::KitStream;
  k->ops = MPEGin_Audio_stream{&d::copyBytes, &d::auxInfo, &d::done, &d::freeStream};
  return &k->ops;
}
