// The shared shape of the raw fixed-size essence media objects (Rec. 601
// and HDCAM video, later the 436M data file, the VBI file and in-memory
// AES audio): a headerless file (or one whose header the format reads
// itself) of samples that all have one size, presented as a movie of at
// most one track holding exactly one clip of one edit. The clip's
// fixed-size lookup places sample n at base + n x size.
//
// A format derives its object from RawMediaObj, its track from
// RawEssenceTrackDesc (codecs/common/rawessencedesc.h) and its clip from
// RawMediaClipDesc, and adds its own sizes, rates and black frames. The
// helpers of RawMediaUtil hold the arithmetic the members share.
//
// Ownership: the object owns its track, the track holds its clip by value,
// the clip owns its lookup. No lock: the fixed-size lookup places samples
// without one, so any number of readers may share an object; the callers
// of a writer serialise its changes.
#pragma once

#include "codecs/common/codecmediautil.h"
#include "codecs/common/rawessencedesc.h"
#include "fileio/basicfileio.h"
#include "foundation/autorefptr.h"
#include "foundation/fixedpoint.h"
#include "media/mediawriterfile.h"
#include "mediaclipparam.h"
#include "media/nativedesc.h"

namespace RawMediaUtil {

// The frame rate of param as the 16.16 quotient sample rate / ticks per
// sample, truncated; 0 when the ticks are 0.
FixedPoint<16u> frameRateOf(MediaClipParam const& param);
// Whether q is fps converted to 16.16 by truncation (29.97 is 1964113/65536).
bool isRate(FixedPoint<16u> q, double fps);
// bytes x 8 x sampleRate / ticks in 64 bits, saturated to 32; 0 without ticks.
unsigned bitrate(unsigned bytesPerSample, unsigned sampleRate, unsigned ticks);
// A clip's parameters at the video rate, sample rate and ticks of rated,
// with the bit rate of their maximum bits per sample at that rate.
MediaClipParam atRateOf(MediaClipParam const& clip, MediaClipParam const& rated);
// bytes x 8 in 64 bits, saturated at 2^32 - 1 (a sample of 512 MiB and more
// would otherwise wrap to a far too small buffer size).
unsigned maxBitsPerSample(unsigned long long bytes);
// The whole samples in a duration of ticks: its integer part / ticks per sample.
unsigned long long samplesIn(FixedPoint<16u> duration, unsigned ticksPerSample);
// A reader's first checks: an empty file or a directory is refused with a
// warning of code 2 (through note); otherwise the file is put at offset 0
// with the private cache and result is success.
bool readable(BasicFileIO& file, OpResult& result, CodecMediaUtil::NoteFn note);

// A raw object's file writer: the file from the shared writer-file helper
// (whose refusals name owner and where), then a new Obj writing it.
template <class Obj>
MediaObj* openFileWriter(char const* owner, char const* path, bool create, BasicIOTypes::SizeAdvice advice,
                         OpSubsystem subsystem, OpCodeLocation const& where, OpResult& result) {
  AutoRefPtr<BasicFileIO> file = MediaWriterFile::open(owner, path, create, advice, subsystem, where, result);
  if (!file.get()) return nullptr;
  result = OpResult();
  return new Obj(file, typename Obj::OpenAsWriter());
}

}  // namespace RawMediaUtil

// The one clip of a raw fixed-size movie: embedded, one edit, a fixed-size
// lookup, and a created flag that a writer's createClip claims once.
template <class Obj, class Track, class Clip>
class RawMediaClipDesc : public RawEssenceClipDesc<Obj, Track, PrivFixedMediaLookup<Clip> > {
public:
  using Lookup = PrivFixedMediaLookup<Clip>;

  // Claims the clip: true the first time only.
  bool create() { return m_created.first(); }
  // The clip's and its edit's length become n.
  void update(unsigned long long n) {
    this->m_edit.setLength(n);
    this->setLength(n);
  }
  // The lookup's summary (all zero without a lookup).
  MediaOffsetSummary summary() const {
    Lookup const* lookup = this->getNativeLookup();
    return lookup ? lookup->getSummary() : MediaOffsetSummary();
  }
  // The lookup's fixed sample size.
  unsigned fixedSize() const { return summary().sampleSize; }

protected:
  explicit RawMediaClipDesc(Track& track)
      : RawEssenceClipDesc<Obj, Track, Lookup>(track) {}

  // A new lookup over summary replaces the one held.
  void makeLookup(MediaOffsetSummary const& summary) {
    this->lookup_ = new Lookup(static_cast<Clip&>(*this), summary);
  }
  // MediaClipDesc::setParam, which hands the lookup the parameters' (empty)
  // summary; the extent of a file the lookup already covered stays, so a
  // reader keeps counting the frames it found.
  OpResult takeParamKeepingExtent(MediaClipParam const& param) {
    MediaOffsetSummary before = summary();
    OpResult r = MediaClipDesc::setParam(param);
    if (!r || before.endOffset <= before.baseOffset) return r;
    MediaOffsetSummary kept = summary();
    kept.baseOffset = before.baseOffset;
    kept.numSamples = before.numSamples;
    kept.endOffset = before.endOffset;
    updateLookup(kept);
    return r;
  }
  // The lookup takes summary.
  void updateLookup(MediaOffsetSummary const& summary) {
    if (Lookup* lookup = this->getNativeLookup()) lookup->update(summary).discard();
  }

  CodecMediaUtil::OnceFlag m_created;
};

// The movie of a raw fixed-size file: its description, its one track, and
// the size the file had when the object was made (0 for a memory writer).
template <class Track, MediaFileType Type>
class RawMediaObj : public RawEssenceMediaObj<Track, Type> {
public:
  unsigned long long size() const { return m_size; }

protected:
  using RawEssenceMediaObj<Track, Type>::RawEssenceMediaObj;

  // Remembers the file's size and makes it the object's media file 0.
  void takeFile(AutoRefPtr<BasicFileIO> const& file) {
    if (!file.get()) return;
    long long size = file->size();
    m_size = size > 0 ? static_cast<unsigned long long>(size) : 0;
    this->allocMediaId(file);
  }

  unsigned long long m_size = 0;
};
