/*
 * Builds sample descriptions and record requests, and renders samples and read requests as compact
 * text. A description grows through add, which joins adjoining byte ranges and keeps at most two
 * chunks. Each longer set overload of a request first runs the shorter one, so the byte offset,
 * out-of-band and wrapped fields start cleared. The read request's text embeds the brief form of
 * its sample.
 */
#include "mediarecords.h"

#include "media/boundedtext.h"

unsigned char SampleInfo::defaultRefTypeForEncoding(SampleCodingType c) {
  switch (c) {
    case codingI: return 14;
    case codingP: return 11;
    case codingB: return 1;
    default: return 0;
  }
}

void SampleInfo::adjustAnchorStatus(int delta) {
  // An offset of 1 with delta -1 gives 0 and clears the bit; delta 0 leaves 1 and sets it. With
  // kFixedBit, the anchor bit is set whatever the sum.
  if (!(refType & kFixedBit) && displayOffset + delta < 1) refType &= static_cast<uint8_t>(~kAnchorBit);
  else refType |= kAnchorBit;
}

// ---------------------------------------------------------------------------
// MediaSampleDesc

void MediaSampleDesc::reset() {
  sampleCount = 0;
  sample = dataSample = 0;
  // A zero count is enough to retire old chunks: add overwrites them and resets info with the
  // first.
  numChunks = 0;
  prefixSize = prefixHeld = 0;
  prefix = nullptr;
  gap = 0;
  isWrapped = false;
  tcAvail = synthesized = false;
  timecode = MediaTimecode(0, FixedPoint<16u>(0), false, 0);
  sampleSizes[0] = sampleSizes[1] = 0;
}

bool MediaSampleDesc::add(unsigned n, unsigned long long offset, unsigned size, bool perSample) {
  if (perSample) {
    // Sizes are kept by sample index for two samples, so a call may bring at most one, and a third
    // is refused before anything changes.
    if (n > 1 || sampleCount > 1) return false;
    sampleSizes[sampleCount] = size;
  }
  if (numChunks > 0 && numChunks <= 2) {
    Chunk& last = chunks[numChunks - 1];
    // From empty, 200 bytes at 1000 and 300 at 1200 become one chunk of 500; 100 at 5000 opens the
    // second, which 5100 could still extend, while 9000 is refused.
    if (last.offset + last.size == offset) {
      last.size += size;
      info.appendSize(size);
      sampleCount += n;
      return true;
    }
  }
  if (numChunks >= 2) return false;
  chunks[numChunks].offset = offset;
  chunks[numChunks].size = size;
  if (numChunks++ == 0) {
    sampleCount = n;
    info.reset(size);
  } else {
    sampleCount += n;
    info.appendSize(size);
  }
  return true;
}

// ---------------------------------------------------------------------------

namespace {

template <size_t N>
void addSampleText(BoundedText<N>& text, MediaSampleInMovie const& s, MediaSampleInMovie::Brevity b) {
  bool full = b == MediaSampleInMovie::full;
  if (full) text.add("agnt=%p,", s.agent.getToken());
  text.add("mid=%p,trk%u,clp%u,", static_cast<void const*>(s.mediaId), s.track, s.clip);
  if (full) text.add("obj=0x%llx%s,", s.pathId.getId(), s.closeOther ? ",closeOther" : "");
  text.add("%us@%lld", s.sampleCount, static_cast<long long>(s.sample));
  if (s.numChunks == 1) {
    text.add(",%ub@%lld", s.chunks[0].size, static_cast<long long>(s.chunks[0].offset));
  } else if (s.numChunks >= 2) {
    text.add(",c[%u]={", s.numChunks);
    for (unsigned i = 0; i < 2; ++i)
      text.add("%s%ub@%lld", i ? "," : "", s.chunks[i].size, static_cast<long long>(s.chunks[i].offset));
    text.add("}");
  }
  if (s.timecode.isValid()) {
    AutoPtr<char> tc = s.timecode.toString();
    text.add(",%s", tc.get());
  } else if (s.tcAvail) {
    text.add(",tc avail");
  }
}

}  // namespace

AutoPtr<char> MediaSampleInMovie::toString(Brevity b) const {
  BoundedText<128> text;
  addSampleText(text, *this, b);
  return text.release();
}

// ---------------------------------------------------------------------------

void MediaRecordReq::set(unsigned long long s, unsigned n) {
  sample = s;
  count = n;
  wrapped = false;
  // A byte offset has to be set after this call; info, timecode and extra keep their earlier
  // values.
  hasByteOffset = false;
  byteOffset = 0;
  outOfBandAt = outOfBandSize = 0;
}

void MediaRecordReq::set(unsigned long long s, unsigned n, SampleInfo const& i) {
  set(s, n);
  info = i;
}

void MediaRecordReq::set(unsigned long long s, unsigned n, SampleInfo const& i, MediaTimecode const& tc, bool w) {
  set(s, n, i);
  timecode = tc;
  wrapped = w;
}

void MediaRecordReq::set(unsigned long long s, unsigned n, SampleInfo const& i, MediaTimecode const& tc,
                         unsigned const* ex, bool w) {
  set(s, n, i, tc, w);
  if (ex) {
    extra[0] = ex[0];
    extra[1] = ex[1];
  }
}

AutoPtr<char> MediaReadReq::toString() const {
  static char const* const kOrigins[3] = {",extReq", ",intReq", ",intcpt"};
  BoundedText<192> text;
  text.add("tag=%p", tag);
  // An origin outside the table prints nothing.
  if (origin < 3) text.add("%s", kOrigins[origin]);
  if (fragmentary) text.add(",frag");
  if (cacheL2R) text.add(",cL2R");
  AutoPtr<char> s = sample.toString(MediaSampleInMovie::brief);
  text.add(",%s", s.get());
  return text.release();
}
