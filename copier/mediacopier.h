// The media copier: copies the tracks of a source movie into a new or
// existing destination movie, whole or over a range of frames, flattened
// (the essence is copied) or by reference, into one media file or one per
// track, and follows a source that is still being recorded.
//
// A caller creates a copier, names the source (setSource) and the
// destination (setDestination), chooses the copy type and the other
// settings, and calls copy. The copy runs on the caller's thread; cancel
// and getProgress may be called from any other thread while it runs.
//
// Failures are results of the error subsystem "MediaCopier" (codes in
// MediaCopier::Code); every copier message starts "copier #<n>: ".
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "foundation/autorefptr.h"
#include "foundation/bitset.h"
#include "foundation/bridge.h"
#include "foundation/fixedpoint.h"
#include "foundation/opresult.h"
#include "mediaobj.h"
#include "mediarecords.h"

class DefaultCopierLoop;
class MediaClipDesc;
class MediaCopierImpl;
class MediaCopierLoop;
class MediaTrackDesc;
class UserDataSet;

class MediaCopier {
public:
  // Bit 0 flattened (the essence is copied), bit 1 embedded (one media file
  // for all tracks), bit 2 hard links.
  enum CopyType : uint32_t {
    reference = 0,
    flattenedDiscrete = 1,
    referenceEmbedded = 2,
    flattenedEmbedded = 3,
    referenceHardLink = 4,
  };
  // The codes of the "MediaCopier" error subsystem.
  enum Code {
    internalError = 1,
    unknownError = 2,
    destinationNotWritable = 3,
    destinationNotSpecified = 4,
    invalidSource = 5,
    movieAlreadyExists = 6,
    copyCancelled = 7,
    missingClip = 8,
    chunkedReference = 9,
    outOfRange = 10,
    ioError = 11,
    unsupportedOperation = 12,
  };
  static constexpr unsigned kToEnd = 0xFFFFFFFFu;

  typedef BridgeHook<MediaObj::NameReq const&, bool> NameHook;

  // A range of source frames: precharge frames before in, in, and the frame
  // at which the copy stops (kToEnd: the end of the source).
  struct CopyRange {
    CopyRange() : precharge(0), in(0), out(kToEnd) {}
    CopyRange(unsigned i, unsigned o) : precharge(0), in(i), out(o) {}
    void set(unsigned p, unsigned i, unsigned o) {
      precharge = p;
      in = i;
      out = o;
    }
    unsigned precharge;
    unsigned in;
    unsigned out;
  };

  // The copy state of one track.
  struct CopyState {
    CopyState() : CopyState(CopyRange()) {}
    explicit CopyState(CopyRange const& r) : precharge(r.precharge), in(r.in), out(r.out), cur(static_cast<int>(r.in)) {}
    // Takes the range; done, position and frames stay.
    CopyState& operator=(CopyRange const& r) {
      precharge = r.precharge;
      in = r.in;
      out = r.out;
      cur = static_cast<int>(r.in);
      return *this;
    }
    CopyState(CopyState const&) = default;
    CopyState& operator=(CopyState const&) = default;

    unsigned precharge;
    unsigned in;
    unsigned out;
    int cur;                       // next source frame; negative before the source
    bool done = false;
    unsigned long long position = 0;  // destination sample position
    unsigned frames = 0;              // frames recorded or skipped so far
  };

  // The bindings of one transfer.
  struct Xfer {
    void setSrcTrack(MediaTrackDesc* track);
    void setSrcClip(MediaClipDesc* clip);
    MediaTrackDesc* getSrcTrack() const { return srcTrack; }
    MediaClipDesc* getSrcClip() const { return srcClip; }
    MediaObj* getSrcObj() const { return srcObj; }
    // Rebinds track and clip (by index) to obj when it is another object,
    // or the same object read again (another serial number).
    void setSrcObj(MediaObj* obj);

    MediaObj* srcObj = nullptr;
    unsigned srcSerial = 0;
    MediaTrackDesc* srcTrack = nullptr;
    MediaClipDesc* srcClip = nullptr;
    unsigned srcTrackIndex = 0;
    unsigned srcClipIndex = 0;
    MediaTrackDesc* dstTrack = nullptr;
    MediaClipDesc* dstClip = nullptr;
    MediaSampleInMovie srcSample;
    MediaSampleInMovie dstSample;
    FixedPoint<16u> frameDuration;
  };

  // One entry of the transfer list.
  struct XferState {
    XferState() : XferState(CopyRange()) {}
    explicit XferState(CopyRange const& r) : range(r), state(r) {}
    CopyRange range;
    CopyState state;
    Xfer xfer;
    bool rolloutStarted = false;
    // The frames of the clip's lead gap the copy leaves out (a destination
    // without empty edits): the frames after them are counted from the
    // clip's first media, as a clip without the gap counts them.
    unsigned leadLeftOut = 0;
  };

  // One entry per source track index, and the whole-movie range asked for.
  class XferList {
  public:
    XferList() : range_(0, kToEnd) {}
    unsigned size() const { return static_cast<unsigned>(entries_.size()); }
    XferState& operator[](unsigned i) { return entries_[i]; }
    XferState const& operator[](unsigned i) const { return entries_[i]; }
    // New entries carry the current whole-movie range.
    void resize(unsigned n) { entries_.resize(n, XferState(range_)); }
    void clear() { entries_.clear(); }
    CopyRange* getRange() { return &range_; }
    CopyRange const* getRange() const { return &range_; }
    // False (nothing changed) unless in < out.
    bool setRange(unsigned in, unsigned out);
    // False (nothing changed) for an index past the end or out <= in.
    bool setTrackRange(unsigned i, unsigned in, unsigned out);

  private:
    std::vector<XferState> entries_;
    CopyRange range_;
  };

  struct Progress {
    Progress() = default;
    Progress(unsigned t, unsigned d) : total(t), framesDone(d) {}
    void set(unsigned t, unsigned d) {
      total = t;
      framesDone = d;
    }
    unsigned total = 0;
    unsigned framesDone = 0;
  };

  // nameCb names discrete media files (null: the default namer);
  // adjustLongGopRange moves track ranges of long-GOP sources one frame
  // earlier.
  MediaCopier(NameHook const* nameCb, bool adjustLongGopRange);
  MediaCopier(MediaCopier const&) = delete;
  MediaCopier& operator=(MediaCopier const&) = delete;

  // ---- Virtual operations, in slot order ----
  virtual ~MediaCopier();
  virtual OpResult setSource(char const* path, MediaObj::ReadMode mode);
  virtual OpResult setSource(AutoRefPtr<MediaObj> obj);
  virtual OpResult addSourceTrack(char const* path, MediaTrackEnum which, MediaObj::ReadMode mode);
  virtual OpResult addSourceTrack(char const* path, unsigned index, MediaObj::ReadMode mode);
  virtual OpResult addSourceTracks(char const* path, unsigned trackMask, MediaObj::ReadMode mode);
  virtual OpResult appendTrack(unsigned dstTrk, unsigned srcTrk, char const* path, unsigned inSrcFrame,
                               unsigned outSrcFrame, MediaObj::ReadMode mode);
  virtual OpResult appendTracks(unsigned dstTrk, char const* path, unsigned inSrcFrame, unsigned outSrcFrame,
                                MediaObj::ReadMode mode);
  virtual OpResult setDestination(char const* path, bool replace);
  virtual OpResult setDestination(AutoRefPtr<MediaObj> obj);
  virtual OpResult addDestTrack(char const* path, MediaTrackEnum which);
  virtual void requestClipProperties(char const* props);
  virtual bool setRange(unsigned in, unsigned out);
  virtual bool setTrackRange(unsigned track, unsigned in, unsigned out);
  virtual void cancel();
  virtual MediaCopierLoop* createCopierLoop();
  virtual MediaCopierLoop* createDefaultCopierLoop();
  virtual OpResult trackLoop(Xfer& xfer);
  virtual void updateInOut(MediaMovieDesc& desc, unsigned offset);
  virtual MediaTrackDesc* createDiscreteMedia(MediaTrackDesc& track, MediaObj& obj, OpResult& result);
  virtual OpResult copySideBandFiles();

  // ---- The copy ----
  // Runs the whole copy; style (null: from the clip properties or the
  // source) names the destination's writing style.
  OpResult copy(char const* style);
  // The total frames of the running copy and the frames done; (0, 0)
  // before a copy. Safe to call from another thread while copy runs.
  Progress getProgress() const;
  // Lets go of source and destination and resets the settings.
  void release();

  // ---- Settings and getters ----
  unsigned getCopierId() const;
  void setCopyType(CopyType type);
  CopyType getCopyType() const;
  void setFlatten(bool flatten);
  bool getFlatten() const;
  void setDiscrete(bool discrete);
  bool getDiscrete() const;
  void setTrimmedAudio(bool trimmed);
  bool getTrimmedAudio() const;
  void setRealTimeTransfer(bool realTime);
  void setFirstFrame(unsigned frame);
  unsigned getFirstFrame() const;
  void setNameCb(NameHook const* hook);
  // The client on whose behalf the copy runs (copied; null keeps the
  // previous one).
  void setClient(char const* name);
  char const* getClient() const;
  bool setMaxRecordAge(unsigned seconds);
  void setSrcTrackMask(Bitset& mask);
  Bitset getSrcTrackMask() const;
  Bitset* getSrcMask();
  CopyRange* getMovieRange();
  XferList* getXferList();
  bool getRange(unsigned* in, unsigned* out) const;
  // 0 before any source, 1 for one whole source, 2 assembled or partial.
  unsigned getUserDataMode() const;
  char const* getClipProperties() const;
  char const* getDstPathSetting() const;

  // ---- Sources and destination ----
  // The destination, opened for writing on first use.
  MediaObj::ScopeHold getDstObj(OpResult& result) const;
  MediaObj::ScopeHold getSrcObj() const;

  // ---- Follow-behind ----
  // The follow-behind distance in frames for the current source.
  unsigned initFollowBehind();
  // Whether the copy, about to handle frame, must wait for the recording.
  bool tooClose(int frame);

  // The name of a copy type: "flattened,discrete", ..., "?" for others.
  static char const* getCopyTypeName(CopyType type);
  // The "MediaCopier" error subsystem.
  static OpSubsystem getSubsystemId();

  MediaCopierImpl& getImpl() const { return *impl_; }

private:
  // The copy without the clean-up of a copy that did not complete.
  OpResult copyOnce(char const* style);

  MediaCopierImpl* impl_;
};

// The base of the copier loops: the progress of a copy and its cancel flag.
// The counts and the flag are atomic: another thread reads the progress and
// sets the flag while the loop runs.
class MediaCopierLoop {
public:
  explicit MediaCopierLoop(MediaCopier& copier) : copier_(copier) {}
  virtual ~MediaCopierLoop();
  MediaCopierLoop(MediaCopierLoop const&) = delete;
  MediaCopierLoop& operator=(MediaCopierLoop const&) = delete;

  virtual OpResult run() = 0;

  MediaCopier::Progress getProgress() const {
    return MediaCopier::Progress(total_.load(std::memory_order_relaxed), done_.load(std::memory_order_relaxed));
  }
  void setProgressTotal(unsigned total) { total_.store(total, std::memory_order_relaxed); }
  void setProgress(unsigned total, unsigned done) {
    total_.store(total, std::memory_order_relaxed);
    done_.store(done, std::memory_order_relaxed);
  }
  void cancel() { cancelled_.store(true, std::memory_order_release); }
  bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }
  MediaCopier& getCopier() const { return copier_; }

private:
  MediaCopier& copier_;
  std::atomic<unsigned> total_{0};
  std::atomic<unsigned> done_{0};
  std::atomic<bool> cancelled_{false};
};
