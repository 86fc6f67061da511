// Offset lookups: a clip's lookup turns a sample number into the place of
// the sample in a media file (offset, size, coding type) and places new
// samples on the write path. Lookups are reference counted (the clip holds
// one reference) and chainable; a chain holds each lookup it takes from
// another media object, and that object too. The base maps video frames to audio samples
// with the 29.97 Hz and 59.94 Hz cadences and serves the frame just after a
// clip's end (frame N); FixedMediaLookup places samples of one size.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/autoptr.h"
#include "foundation/locks.h"
#include "foundation/opresult.h"
#include "foundation/refcount.h"
#include "mediaclipdesc.h"
#include "mediaclipparam.h"
#include "mediarecords.h"
#include "streams/obuf.h"

class MediaClipDesc;
class MediaPropertyList;
class MediaSampleBuf;

class MediaOffsetLookup : public MediaOffsetSummary {
public:
  class FrameNData;

  // The agent property with which a client asks for frame-N service.
  static constexpr uint32_t kFrameNAgentProperty = 0x10000002;

  explicit MediaOffsetLookup(MediaOffsetSummary const& summary);
  MediaOffsetLookup(MediaOffsetLookup const&) = delete;
  MediaOffsetLookup& operator=(MediaOffsetLookup const&) = delete;

  // ---- The virtual interface, in slot order (24 entries) ----
  virtual ~MediaOffsetLookup();
  virtual void close() const;
  virtual bool needToBeChained() const;
  virtual bool detach(MediaClipDesc* clip);
  virtual int preserve() const;
  virtual int release() const;
  virtual MediaClipDesc* getClip() = 0;
  virtual MediaClipDesc const* getClip() const = 0;
  virtual int setParams(MediaPropertyList const& properties);
  virtual unsigned long long getBaseOffset() const = 0;
  virtual unsigned getFixedSize() const = 0;
  virtual SampleAndCount getSampleAndCount(MediaClipDesc const& clip, unsigned long long frame) const;
  virtual SampleAndCount getMaxSampleAndCount(MediaClipDesc const& clip) const;
  virtual bool getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, OpResult& result) const = 0;
  virtual bool getFrameInfo(MediaPlayReq const& request, MediaSampleDesc& sample, OpResult& result) const;
  virtual OpResult adviseLookAhead(MediaPlayReq const& request, bool flag, vendrix_obAllocationId_t allocation);
  virtual bool addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result);
  virtual OpResult addEmptyEdit(unsigned long long endSample);
  virtual bool appendChainedLookup(MediaOffsetLookup* next);
  virtual OpResult update(MediaOffsetSummary const& summary) = 0;
  virtual OpResult updateNumSamples(unsigned long long count);
  virtual MediaOffsetSummary getSummary() const;
  virtual bool getAncillarySummary(MediaOffsetSummary& summary, unsigned& count) const;

  // Hands a record request to the chained lookup; OK and true without one.
  bool chainedAddSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result);
  MediaOffsetLookup* getChainedLookup() const { return chained_; }
  // The headers the essence keeps apart from its samples (the decoder
  // configuration of a movie's MPEG-4 visual track), which a copy into a
  // stream without such a place carries in the stream; empty when there
  // are none. Set by the reader while it assembles the clip.
  std::vector<unsigned char> const& getStreamHeaders() const { return streamHeaders_; }
  void setStreamHeaders(std::vector<unsigned char> headers) { streamHeaders_ = std::move(headers); }
  int getRefCount() const { return refCount_.getCount(); }

  // The frame just after the end of a clip, for an agent that asks for it
  // (property 0x10000002): a synthesized black frame under mediaObjDbg bit
  // 17, else the last anchor frame repeated. False with an OK result when
  // the request does not qualify.
  bool getMediaOffsetFrameN(MediaClipDesc const& clip, MediaPlayReq const& request, MediaSampleDesc& sample,
                            OpResult& result) const;
  // A new reference to the synthesized frame's buffer, or null.
  vendrix_OBUF* getFrameNObufCopy(MediaReadReq const& request) const;
  FrameNData const* getFrameNData() const { return frameN_.load(); }

protected:
  // The clip's general placement of a request, through which a lookup's
  // placement from its kept answers (MediaClipDesc::KeptPlace) answers a
  // request it has no answer kept for.
  static bool placeUnkept(MediaClipDesc const& clip, MediaPlayReq const& request, MediaSampleInMovie& where,
                          OpResult& result);

private:
  mutable RefCount refCount_{false, 1};
  MediaOffsetLookup* chained_ = nullptr;
  // The object whose lookup chained_ is, kept while this lookup hands it
  // samples (see appendChainedLookup); null when none is kept.
  MediaObj* chainedObj_ = nullptr;
  std::vector<unsigned char> streamHeaders_;
  mutable std::atomic<FrameNData*> frameN_{nullptr};
  mutable VexmarPosix::JMutex lock_;
};

// PCM whose frame 0 starts at its edit's in-point (a trimmed movie's,
// whose clip counts the sound a cut kept around its edit): the samples
// ahead of the edit are no frame's and no precharge, and what the edit
// presents ends at its out-point. Only PCM: the lookups of other sound
// (A-law's) ask the track's precharge for their frames.
bool soundFramesStartAtEdit(MediaClipDesc const& clip);

// The synthesized frame after a clip: one black sample made by an in-memory
// writer of the clip's file type, and a buffer descriptor with the same
// bytes built on first use and shared by reference.
class MediaOffsetLookup::FrameNData {
public:
  FrameNData(MediaClipDesc const& clip, MediaPlayReq const& request);
  // Adopts a frame that is already made (null: none).
  explicit FrameNData(AutoPtr<MediaSampleBuf> frame);
  ~FrameNData();
  FrameNData(FrameNData const&) = delete;
  FrameNData& operator=(FrameNData const&) = delete;

  bool valid() const { return frame_.get() != nullptr; }
  unsigned size() const;
  // Every reader of frame N stores the offset it placed the frame at; they
  // may do so at the same time.
  void setOffset(unsigned long long offset) { offset_.store(offset, std::memory_order_relaxed); }
  unsigned long long getOffset() const { return offset_.load(std::memory_order_relaxed); }
  // A new reference to the buffer copy, built once from the request's pool.
  vendrix_OBUF* getObufCopy(MediaReadReq const& request);
  // The black sample of the clip, or null.
  static AutoPtr<MediaSampleBuf> makeFrame(MediaClipDesc const& clip);

private:
  AutoPtr<MediaSampleBuf> frame_;
  std::atomic<vendrix_OBUF*> copy_{nullptr};
  std::atomic<unsigned long long> offset_{0};
  VexmarPosix::JMutex lock_;
};

// The lookup of samples of one constant size, S bytes from base offset B:
// sample n lies at B + S x n. The summary grows as samples are added or as
// the file is found longer than it says. A sample size of 0 (from a
// damaged file) finds nothing: every query answers false with code 1.
//
// Objects are shared between threads (the cache hands a recording writer's
// object to its readers), so queries never read the summary itself: they
// read the readable layout (size, base, count, end), a copy published
// through a sequence count that readers take without a lock. The summary
// is the writer's record. Samples it adds become readable once the media
// file holds their bytes: a query past the readable end publishes what the
// file's present size holds (never past the data end, see setDataEnd), so
// a reader is never handed a sample whose bytes are still to be written.
// update and updateNumSamples state the layout for writer and readers.
class FixedMediaLookup : public MediaOffsetLookup {
public:
  explicit FixedMediaLookup(MediaOffsetSummary const& summary);
  ~FixedMediaLookup() override;

  unsigned long long getBaseOffset() const override;
  unsigned getFixedSize() const override;
  // A clip that holds a lookup of a class that keeps this placement
  // (placesAsFixedSize) places the common requests through placeCommon
  // without a virtual call.
  bool getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, OpResult& result) const override;
  // The common requests, one sample inside the readable layout or several
  // (a frame of sound) that end inside it, with an OK result: placed
  // without a loop or a lock, from one pass over the layout between two
  // equal even sequence counts. False, with sample untouched, for every
  // other request or while a layout is being published: getMediaOffset
  // then places it (or says why not).
  // A run of samples is placed only where the clip is not DV (there they
  // are rounded to a whole frame): runOk is asked, only for a run, whether
  // the clip allows it; a clip that places through the lookup answers from
  // its own encoding, the lookup from the clip it was asked for. Always in
  // line: without it the lookup's own getMediaOffset calls it.
  template <class RunOk>
  __attribute__((always_inline)) bool placeCommon(MediaPlayReq const& request, MediaSampleDesc& sample,
                                                  OpResult const& result, RunOk const& runOk) const;
  __attribute__((always_inline)) bool placeCommon(MediaPlayReq const& request, MediaSampleDesc& sample,
                                                  OpResult const& result) const {
    return placeCommon(request, sample, result, [this] {
      MediaClipDesc const* clip = ownClip_.load(std::memory_order_relaxed);
      return clip && clip->getEncoding() != encodingDv;
    });
  }
  bool addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) override;
  OpResult update(MediaOffsetSummary const& summary) override;
  OpResult updateNumSamples(unsigned long long count) override;
  // The summary with the larger of its and the readable count and end.
  MediaOffsetSummary getSummary() const override;
  // Entry 24: the larger of the summary's and the readable count.
  virtual unsigned long long getNumSamples() const;

  // Where the container's sample data ends when something else follows it
  // in the file (a chunk after a WAV's audio): samples found from the
  // file's size never reach past it. ~0, the default: the samples run to
  // the end of the file.
  void setDataEnd(unsigned long long end) { dataEnd_.store(end, std::memory_order_relaxed); }

private:
  struct Layout {
    uint32_t size;
    uint64_t base, count, end;
  };
  // A consistent copy of the readable layout.
  Layout readable() const;
  // Makes a layout the readable one; the caller holds publishLock_.
  void publish(Layout const& layout) const;
  // Publishes the samples the media file's present size holds; false when
  // the file cannot be opened.
  bool refreshFromFile(Layout& layout) const;
  // getMediaOffset for every request but one sample inside the layout.
  bool placeAny(MediaPlayReq const& request, MediaSampleDesc& sample, OpResult& result) const;

  static unsigned sizeOf(uint64_t stamp) { return static_cast<unsigned>(stamp >> 32); }
  // The sequence count, odd while a layout is being published, in the low
  // half of the stamp, and the size in its high half; size, base, count
  // and end are the readable layout, starts the number of samples that
  // begin before its end (the one comparison that places a sample). They
  // keep a cache line of their own, away from the summary that a recording
  // writer changes with every sample.
  alignas(64) mutable std::atomic<uint64_t> stamp_{0};   // the count, and the size << 32
  mutable std::atomic<uint64_t> base_{0};
  mutable std::atomic<uint64_t> count_{0};
  mutable std::atomic<uint64_t> end_{0};
  mutable std::atomic<uint64_t> starts_{0};
  std::atomic<uint64_t> dataEnd_{~0ull};
  // The clip, once asked for (a lookup belongs to one clip for its life):
  // placing a run of samples asks for its encoding without a call.
  mutable std::atomic<MediaClipDesc const*> ownClip_{nullptr};
  mutable VexmarPosix::JMutex publishLock_;
};

template <class RunOk>
inline bool FixedMediaLookup::placeCommon(MediaPlayReq const& request, MediaSampleDesc& sample,
                                          OpResult const& result, RunOk const& runOk) const {
  uint64_t before = stamp_.load(std::memory_order_acquire);
  unsigned long long base = base_.load(std::memory_order_acquire);
  unsigned long long end = end_.load(std::memory_order_acquire);
  unsigned long long starts = starts_.load(std::memory_order_acquire);
  if ((before & 1) || stamp_.load(std::memory_order_relaxed) != before) return false;
  unsigned size = sizeOf(before);
  unsigned long long n = static_cast<unsigned long long>(request.sample);
  unsigned k = request.count;
  // n < starts: the sample starts before the end, so base + n x size fits.
  if (result.getNote() || k == 0 || n >= starts) return false;
  unsigned long long offset = base + n * size;
  if (k == 1) {
    // Cut at the end when the sample would pass it.
    unsigned long long left = end - offset;
    sample.set(1, n, offset, static_cast<unsigned>(left < size ? left : size), 0, false);
    return true;
  }
  // Several samples that all lie before the end, of a clip that is not DV
  // (there they are rounded to a whole frame): k x size fits 64 bits.
  unsigned long long bytes = static_cast<unsigned long long>(size) * k;
  if (bytes > end - offset || bytes > MediaIoBuf::kMaxSize || !runOk()) return false;
  sample.set(k, n, offset, static_cast<unsigned>(bytes), 0, false);
  return true;
}

// Whether a lookup class places samples as FixedMediaLookup does: derived
// from it and without a placement of its own (a class that declares its
// own getMediaOffset, or overloads of it, is asked through the virtual
// call).
template <class Lookup, class = void>
struct PlacesAsFixedSize : std::false_type {};
template <class Lookup>
struct PlacesAsFixedSize<
    Lookup, std::enable_if_t<std::is_base_of_v<FixedMediaLookup, Lookup> &&
                             std::is_same_v<decltype(&Lookup::getMediaOffset),
                                            bool (FixedMediaLookup::*)(MediaPlayReq const&, MediaSampleDesc&,
                                                                       OpResult&) const>>> : std::true_type {};
