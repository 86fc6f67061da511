// The abstract clip of a track: a run of samples of one essence in one media
// file, with the parameters that describe them, its length, its rollout
// bookkeeping and, held by the format, its edits and its offset lookup.
//
// Time in a clip: its clock runs at the sample rate (ticks per second) and
// one sample lasts the ticks per sample, so the media rate is sample rate /
// ticks per sample samples per second. Values read from files may be 0:
// every query that divides by them tests the divisor first and answers 0,
// false or the one-unit fallback of its caller instead.
//
// Every format's clip derives from NativeClipDesc<Obj, Track, Lookup>
// (nativedesc.h). No lock: the cached parameter id is written from a const
// query; callers that share a clip between threads serialise its changes
// themselves, except that readers may poll the length while one writer
// records. Placing samples (getMediaOffset, getFrameInfo) may run on any
// number of threads at once: it changes nothing of the clip, and a lookup
// that grows state as it places samples keeps that state under a lock
// (the object's read-state lock, or one of its own).
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/autoptr.h"
#include "foundation/fixedpoint.h"
#include "foundation/opresult.h"
#include "mediatypes.h"
#include "streams/obuf.h"

class MediaEditDesc;
class MediaIdRec;
class MediaIoBuf;
class MediaObj;
class MediaOffsetLookup;
class MediaPlayReq;
class MediaClipParam;
class MediaRecordReq;
class MediaSampleBuf;
class MediaSampleDesc;
class MediaSampleInMovie;
class MediaTrackDesc;
struct SampleAndCount;

class MediaClipDesc {
public:
  enum FillType { fillBlackType = 0, fillFwdRepeatType = 1, fillBakRepeatType = 2 };

  explicit MediaClipDesc(MediaContainment containment);
  // Every field but the parameter id and the media id; the length through
  // the source's own getLength().
  MediaClipDesc(MediaClipDesc const& src);
  MediaClipDesc& operator=(MediaClipDesc const&) = delete;

  // ---- The virtual interface, in slot order (47 slots) ----
  virtual ~MediaClipDesc();
  // The process-wide number of this clip's parameter set, computed once;
  // 0 for a clip without lookup (it has no parameter set).
  virtual unsigned getParamId() const;
  virtual unsigned long long getLength() const;
  virtual bool getExtraParam(unsigned* values, unsigned count) const;
  virtual void setLength(unsigned long long length);
  virtual void close() const;
  virtual OpResult setParam(MediaClipParam const& param) = 0;
  virtual void setNumEdits(unsigned count) = 0;
  virtual unsigned getNumEdits() const = 0;
  virtual MediaEditDesc* getEdit(unsigned index) = 0;
  virtual MediaEditDesc const* getEdit(unsigned index) const = 0;
  virtual unsigned indexOf() const = 0;
  virtual MediaTrackDesc* getTrack() = 0;
  virtual MediaOffsetLookup* getLookup() = 0;
  virtual MediaTrackDesc const* getTrack() const = 0;
  virtual MediaOffsetLookup const* getLookup() const = 0;
  virtual MediaClipDesc* getRealClip();
  virtual MediaClipDesc const* getRealClip() const;
  virtual bool setRealClip(MediaClipDesc& clip);
  // Black or repeated frames made by a scratch clip of the essence's own raw
  // format; second is the duration to fill, in ticks of the clip.
  virtual bool fill(FillType type, MediaSampleBuf& buffer, FixedPoint<16u> first, FixedPoint<16u> second,
                    bool flag) const;
  virtual bool fillBlack(MediaSampleBuf& buffer, FixedPoint<16u> first, FixedPoint<16u> second,
                         bool flag) const;
  virtual bool fillFwdRepeat(MediaSampleBuf& buffer) const;
  virtual bool fillBakRepeat(MediaSampleBuf& buffer) const;
  // What is wrong with the samples (PCM, under mediaValidate bit 3), or null.
  virtual AutoPtr<char> validate(vendrix_OBUF* buffer) const;
  virtual AutoPtr<char> validate(MediaIoBuf const& buffer) const;
  virtual bool getMediaOffset(MediaPlayReq const& request, MediaSampleInMovie& where, OpResult& result) const;
  virtual bool getFrameInfo(MediaPlayReq const& request, MediaSampleInMovie& where, OpResult& result) const;
  virtual OpResult adviseLookAhead(MediaPlayReq const& request, bool flag, vendrix_obAllocationId_t allocation);
  virtual bool canReceive(MediaClipDesc const& other) const;
  virtual void adviseCapacity(unsigned long long ticks);
  // In line: the lookups of a clip read their own clip's field on every
  // sample they place.
  virtual SequenceCodingType getSequenceCoding() const { return sequenceCoding_.load(std::memory_order_relaxed); }
  virtual bool isSlave() const;
  virtual MediaClipDesc const* getSlaveClip() const;
  virtual MediaClipDesc* getSlaveClip();
  virtual void inheritVideoRate(MediaVideoRate rate);
  virtual bool addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result);
  virtual OpResult addEmptyEdit(unsigned long long endSample);
  virtual bool updateDecodedLength(unsigned long long length);
  virtual bool appendLookupChain(MediaOffsetLookup* next);
  virtual void setDefaultVideoRate(MediaVideoRate rate);
  virtual SampleAndCount getSampleAndCount(unsigned long long frame) const;
  virtual bool trim(unsigned first, unsigned count);
  virtual bool getInOut(unsigned& in, unsigned& out) const;
  virtual OpResult beginRollout();
  virtual void setRollout(unsigned long long rollout);
  virtual void setTargetRollout(unsigned long long target);
  // Appended after the framework's operations:
  // What the clip's index lists, for a copy of it to size its own index
  // for what it will hold rather than for the worst case: samples, key
  // samples, runs of one composition offset, chunks and runs of chunks of
  // one sample count. A count a clip does not keep is 0.
  struct IndexCounts {
    unsigned long long samples = 0, keys = 0, offsetRuns = 0, chunks = 0, chunkRuns = 0;
  };
  virtual IndexCounts getIndexCounts() const;
  // Told before its first samples what its source's index lists over the
  // part copied (after adviseCapacity), a clip may size its own for it.
  virtual void adviseIndexCounts(IndexCounts const& counts);

  // ---- Fields ----
  MediaIdRec* getMediaId() const { return mediaId_; }
  void setMediaId(MediaIdRec* id) { mediaId_ = id; }
  MediaContainment getContainer() const { return container_; }
  void setContainer(MediaContainment c) { container_ = c; }
  MediaEncodingType getEncoding() const { return encoding_; }
  void setEncoding(MediaEncodingType e) { encoding_ = e; }
  void setSequenceCoding(SequenceCodingType s) { sequenceCoding_.store(s, std::memory_order_relaxed); }
  MediaChromaSample getChroma() const { return chroma_; }
  void setChroma(MediaChromaSample c) { chroma_ = c; }
  MediaVideoScanType getVscan() const { return vscan_; }
  void setVscan(MediaVideoScanType v) { vscan_ = v; }
  unsigned getSampleRate() const { return sampleRate_; }
  void setSampleRate(unsigned r) { sampleRate_ = r; }
  unsigned getTicksPerSample() const { return ticksPerSample_; }
  void setTicksPerSample(unsigned t) { ticksPerSample_ = t; }
  unsigned getMaxBitsPerSample() const { return maxBitsPerSample_; }
  void setMaxBitsPerSample(unsigned b) { maxBitsPerSample_ = b; }
  unsigned getBitsPerUnit() const { return bitsPerUnit_; }
  void setBitsPerUnit(unsigned b) { bitsPerUnit_ = b; }
  unsigned getChannels() const { return channels_; }
  void setChannels(unsigned c) { channels_ = c; }
  MediaEndian getEndian() const { return endian_; }
  void setEndian(MediaEndian e) { endian_ = e; }
  unsigned getBitrate() const { return bitrate_; }
  void setBitrate(unsigned b) { bitrate_ = b; }
  unsigned getStripe() const { return stripe_; }
  unsigned getMinSamples() const { return minSamples_; }
  void setMinSamples(unsigned n) { minSamples_ = n; }
  unsigned long long getRollout() const { return rollout_; }
  unsigned long long getTargetRollout() const { return targetRollout_; }

  // Any clip, track or movie path changed somewhere: the places cached by
  // clips are resolved again (creating or destroying a clip or a track and
  // setting a movie's path call it).
  static void noteLayoutChange();

  // ---- Derived queries ----
  MediaDataType getType() const;
  MediaVideoRate getVideoRate() const;
  MediaObj* getObj();
  MediaObj const* getObj() const;
  MediaFileType getFileType() const;
  // Samples per second; 0 when the ticks per sample is 0.
  FixedPoint<16u> getMediaRate() const;
  // Seconds; 0 without a media rate.
  FixedPoint<16u> getMediaLength() const;
  // The sample playing at that time; 0 without ticks per sample.
  long long getSampleAt(FixedPoint<16u> seconds) const;
  bool varyingAudioSamplesPerFrame() const;
  // Clip ticks to units of scale and back; 0 when the divisor is 0.
  FixedPoint<16u> convertTo(FixedPoint<16u> ticks, unsigned scale) const;
  FixedPoint<16u> convertTo(unsigned scale) const;
  FixedPoint<16u> convertFrom(FixedPoint<16u> time, unsigned scale) const;
  FixedPoint<16u> convertFrom(FixedPoint<16u> time, FixedPoint<16u> rate) const;
  SampleAndCount getMaxSampleAndCount() const;
  // The clip's ticks: length x ticks per sample.
  unsigned long long getTicks() const;
  // "audio,pcm,2chan,48khz,lendian,24bpu,0bps,len=96000"
  AutoPtr<char> toString() const;
  // Hands recorded samples on to the slave clip's track; true without one.
  bool addSlaveSamples(MediaRecordReq const& request, MediaSampleDesc const& sample, OpResult& result);

protected:
  // The length field itself, without the virtual setLength.
  void setLengthField(unsigned long long length) { length_.store(length, std::memory_order_release); }
  unsigned long long getLengthField() const { return length_.load(std::memory_order_acquire); }
  // For a clip class whose track never changes and whose lookup changes
  // only through it: tells them (each new lookup before the one held
  // before goes), and from then on a placement reads them here instead of
  // asking getTrack and getLookup on every sample.
  // fixedSize says that the lookup places samples of one size with the
  // library's own fixed-size placement, which a placement then runs in
  // line. kept, for a lookup that keeps the answers it gave, is its
  // placement from them (KeptPlace).
  //
  // A lookup's placement of a request from the answers it keeps. The clip
  // calls it with the lookup it was told, for a request with an empty
  // result, once it has written the movie part of where from its kept
  // placement (the track without sync adjustment), and returns what it
  // returns: a kept answer of the sample asked for or, without one, the
  // clip's general placement, which the lookup goes on to itself
  // (MediaOffsetLookup::placeUnkept).
  using KeptPlace = bool (*)(MediaOffsetLookup const& lookup, MediaPlayReq const& request, MediaSampleInMovie& where,
                             OpResult& result);
  void tellOwnParts(MediaTrackDesc const* track, MediaOffsetLookup const* lookup, bool fixedSize = false,
                    KeptPlace kept = nullptr) {
    ownFixed_.store(fixedSize ? lookup : nullptr, std::memory_order_release);
    ownKept_.store(lookup && !fixedSize ? kept : nullptr, std::memory_order_release);
    ownLookup_.store(lookup, std::memory_order_release);
    ownTrack_.store(track, std::memory_order_release);
  }
  // getMediaOffset after its fixed-size placement: for a clip class whose
  // own getMediaOffset places first in its own way and knows its lookups
  // are never told as fixed-size ones.
  bool placeByLookup(MediaPlayReq const& request, MediaSampleInMovie& where, OpResult& result) const;

private:
  // Its placeUnkept is the general placement of a request.
  friend class MediaOffsetLookup;
  enum OffsetQuery { offsetQuery, frameInfoQuery };
  bool resolve(OffsetQuery query, MediaPlayReq const& request, MediaSampleInMovie& where,
               OpResult& result) const;
  bool placeMovie(MediaPlayReq const& request, MediaSampleInMovie& where) const;
  bool placeFixed(MediaOffsetLookup const* fixed, MediaPlayReq const& request, MediaSampleInMovie& where,
                  OpResult& result) const;
  bool resolveFully(OffsetQuery query, MediaPlayReq const& request, MediaSampleInMovie& where,
                    OpResult& result) const;
  bool refuse(OffsetQuery query, long long sample, MediaObj const& obj, unsigned trackIndex, OpResult& result) const;

  // What placing a sample needs of the clip's track and movie, kept while
  // no clip, track or movie path changes (the layout generation stays) and
  // the clip's track is the same: a sequence count, odd while one thread
  // stores it, lets any number of threads place samples at once.
  // The count shares its word with the generation, so that one load reads
  // both.
  struct Placement {
    std::atomic<uint64_t> stamp{0};        // generation << 32 | count; generation 0: nothing kept
    std::atomic<MediaTrackDesc const*> track{nullptr};
    std::atomic<MediaObj const*> obj{nullptr};
    std::atomic<unsigned long long> pathId{0};
    // clip index << 16 | track index: the two as a placed sample holds them.
    std::atomic<uint32_t> indexes{0};
    std::atomic<bool> multi{false};        // the track has several clips
  };
  bool placeCached(MediaTrackDesc const* track, MediaObj const*& obj, unsigned& trackIndex, unsigned& clipIndex,
                   unsigned long long& pathId, bool& multi) const;
  // generation: the layout generation read before the parts were.
  void keepPlacement(uint32_t generation, MediaTrackDesc const* track, MediaObj const* obj, unsigned trackIndex,
                     unsigned clipIndex, unsigned long long pathId, bool multi) const;

  mutable Placement placement_;
  // The track and lookup a clip class with its own told (tellOwnParts);
  // null track: not told, they are asked for.
  std::atomic<MediaTrackDesc const*> ownTrack_{nullptr};
  std::atomic<MediaOffsetLookup const*> ownLookup_{nullptr};
  // The same lookup when it was told as a fixed-size one; null otherwise.
  std::atomic<MediaOffsetLookup const*> ownFixed_{nullptr};
  // The told lookup's placement from its kept answers; null when none.
  std::atomic<KeptPlace> ownKept_{nullptr};
  mutable unsigned paramId_ = 0;
  MediaIdRec* mediaId_ = nullptr;
  MediaContainment container_;
  MediaEncodingType encoding_ = encodingUnknown;
  // Set by a lookup as its scan meets the first picture that is not intra,
  // while other threads may ask for it (toString, the copier's checks).
  std::atomic<SequenceCodingType> sequenceCoding_{sequenceIntra};
  MediaChromaSample chroma_ = chromaNone;
  MediaVideoScanType vscan_ = scanUnknown;
  unsigned sampleRate_ = 1;
  unsigned ticksPerSample_ = 1;
  unsigned maxBitsPerSample_ = 0;
  unsigned bitsPerUnit_ = 0;
  unsigned channels_ = 0;
  MediaEndian endian_ = endianBig;
  unsigned bitrate_ = 0;
  unsigned stripe_ = 2;
  unsigned minSamples_ = 0;
  unsigned long long rollout_ = 0;
  unsigned long long targetRollout_ = 0;
  // Read whole by readers that poll it while a recording on another thread
  // sets it (the cache shares a writer's object with its readers).
  std::atomic<unsigned long long> length_{0};
};
