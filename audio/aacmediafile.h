// ADTS AAC files as movies (file type 26, "aac"): one audio track with one
// clip whose samples are the file's ADTS frames, 1024 audio samples each.
//
// A reader learns the stream's format through the AAC audio file, then
// indexes frames lazily as requests reach further. At open it counts the
// frame headers of up to kCountedFrames frames: a stream that ends within
// them has its exact length at once; a longer one shows an estimate, never
// below the frames found, until a read meets the end of the frames. A writer's recorder or
// copier appends whole frames back to back from offset 0 (the file has no
// header of its own). Silent frames for 64, 96 and 128 kb/s are stored.
//
// Ownership: the object owns its track, the track embeds its clip, the clip
// holds its lookup by one reference, the lookup holds the file. One object
// serves any number of readers at once: the index, the file handle and the
// lengths the lookup sets change only under the lookup's own lock.
#pragma once

#include <cstdint>
#include <vector>

#include "audio/audiomediautil.h"
#include "audio/audiostreamdesc.h"
#include "foundation/locks.h"
#include "mediarecords.h"

class AacMediaObj;
class AacMediaTrackDesc;
class AacMediaClipDesc;

// The "AAC" error subsystem: the media core's texts.
extern MediaCoreOpSubsystem aacOpSubsystem;

// The frame index of a clip.
class AacMediaLookup : public MediaOffsetLookup {
public:
  // A scan never indexes more frames than a 32-bit sample count holds
  // (24 hours at 48 kHz); the frames end there.
  static const unsigned kMaxFrames = 0xFFFFFFFFu / 1024;
  // The frames one description places: it holds two sizes of its own.
  static const unsigned kMostPlaced = 2;
  // The frame headers counted at open (about 23 minutes at 48 kHz): a
  // stream that ends within them has its exact length from the start.
  static const unsigned kCountedFrames = 1u << 16;

  struct PerSample {
    uint64_t offset = 0;
    uint32_t size = 0;
    void reset(uint64_t o) {
      offset = o;
      size = 0;
    }
  };
  struct NextSample {
    PerSample sample;
    bool hasOffset = false;
    void reset(uint64_t o) {
      sample.reset(o);
      hasOffset = true;
    }
  };

  // A new lookup with one reference.
  static AacMediaLookup* create(AacMediaClipDesc& clip);
  ~AacMediaLookup() override;

  void close() const override;
  MediaClipDesc* getClip() override;
  MediaClipDesc const* getClip() const override;
  unsigned long long getBaseOffset() const override;
  unsigned getFixedSize() const override { return 0; }
  // Indexes frames up to the request's last one; true with the frames
  // found, false (OK result) past the end of the frames. A sample
  // description holds at most two frames with sizes of their own: a
  // request for more places the first two (sampleCount says how many).
  bool getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, OpResult& result) const override;
  // Appends one recorded frame at the end offset; always true.
  bool addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) override;
  // Refused: frames are indexed, never summarised (warning, code 1).
  OpResult update(MediaOffsetSummary const& summary) override;

  // The frame count the file is thought to hold: the count itself once the
  // frames are known to the end, else never below the frames found.
  unsigned long long estimateLength() const;
  // Counts the frame headers from the start, up to kCountedFrames frames.
  void countFrames() const;
  // Whether the frame count is known (counted or indexed to the end).
  bool lengthKnown() const;
  // Closes the pending frame at x (appending it) and starts the next there.
  void noteOffset(unsigned long long x) const;
  void addRecordedFrame(MediaRecordReq const& request);

  unsigned long long getNumEntries() const;
  PerSample getEntry(unsigned long long i) const;
  unsigned long long getEndOffset() const;
  bool endFound() const;

private:
  typedef VexmarPosix::JMultiLock<VexmarPosix::JMutex> Lock;
  typedef VexmarPosix::ScopeLock<Lock> Hold;

  explicit AacMediaLookup(AacMediaClipDesc& clip);
  // Scans on from the end of the index until frame last is indexed or the
  // frames end. 1: indexed; 0: the frames ended; -1: no usable file.
  int scanTo(unsigned long long last, bool& newFrames) const;
  void endFrames(unsigned long long position) const;
  // The length of the frame at position, 0 where the frames end.
  unsigned frameAt(unsigned long long position, unsigned long long fileBytes, unsigned long long index) const;
  bool openFile() const;

  AacMediaClipDesc& clip;
  mutable std::vector<PerSample> m_sa;
  mutable NextSample pending;
  mutable AutoRefPtr<BasicFileIO> file;
  mutable uint64_t endOffset = 0;
  // The end offset is final: the end of the frames was found, or frames
  // were recorded.
  mutable bool ended = false;
  // The headers counted at open, the offset after the last of them, and
  // whether the count met the end of the frames.
  mutable unsigned long long counted = 0;
  mutable uint64_t countedEnd = 0;
  mutable bool countComplete = false;
  // Recursive: the lengths the lookup sets ask it for its estimate.
  mutable Lock lock;
};

class AacMediaClipDesc : public SingleEditClipDesc<AacMediaObj, AacMediaTrackDesc, AacMediaLookup> {
public:
  explicit AacMediaClipDesc(AacMediaTrackDesc& track);
  ~AacMediaClipDesc() override;

  OpResult setParam(MediaClipParam const& param) override;
  // One stored silent frame for the clip's bit rate (64, 96 or 128 kb/s).
  bool fillBlack(MediaSampleBuf& buffer, FixedPoint<16u> first, FixedPoint<16u> second, bool flag) const override;

  // True and marked the first time; false afterwards.
  bool create();
  // Grows the length to n frames (or sets it, when exact); the clip's ticks.
  unsigned long long update(unsigned long long n, bool exact);

  // Audio of encoding 16, at most 32 bits, at least one channel.
  static bool checkParam(MediaClipParam const& param);
  static bool initAudio(MediaClipParam& param, MediaEncodingType e, MediaVideoRate r, unsigned rate, unsigned bits,
                        unsigned channels);

private:
  bool created;
};

class AacMediaTrackDesc : public NativeTrackDesc<AacMediaObj> {
public:
  AacMediaTrackDesc(AacMediaObj& obj, bool hasClip);
  ~AacMediaTrackDesc() override;
  using MediaTrackDesc::createClip;

  MediaClipDesc* createClip(MediaClipParam const& param, OpResult& result) override;
  // The lookup appends the frame and sets the lengths (AacMediaObj::update):
  // the frame is handed to it alone, so that it counts once.
  bool addSamples(MediaRecordReq const& request, MediaSampleInMovie& where, OpResult& result) override;
  unsigned getNumClips() const override { return hasClip ? 1 : 0; }
  MediaClipDesc* getClip(unsigned) override { return &clip; }
  MediaClipDesc const* getClip(unsigned) const override { return &clip; }
  unsigned indexOf() const override { return 0; }
  // (2^32 - 1) / the clip's sample rate.
  FixedPoint<16u> getMaxLength() const override { return AudioMediaUtil::maxLength(clip.getSampleRate()); }

  bool create();
  // The track's length from the clip's update, in the movie's units.
  void update(MediaMovieDesc& movie, unsigned long long n, bool exact);
  void setLength(unsigned long long n);
  // Media id 0 of the object, opened for reading for the null agent.
  AutoRefPtr<BasicFileIO> openMediaId();
  AacMediaLookup* getAacLookup() { return clip.getNativeLookup(); }
  AacMediaClipDesc& getAacClip() { return clip; }

private:
  AacMediaClipDesc clip;
  bool hasClip;
};

class AacMediaObj : public MediaObj {
public:
  static const unsigned kSamplesPerFrame = 1024;

  // A reader over file with the stream's description; without a file the
  // object has no track.
  AacMediaObj(AutoRefPtr<BasicFileIO> file, AudioStreamDesc const& desc);
  // A writer, over file or (empty) in memory.
  explicit AacMediaObj(AutoRefPtr<BasicFileIO> file);
  ~AacMediaObj() override;
  using MediaObj::createTrack;
  using MediaObj::getTrack;
  using MediaObj::release;

  MediaMovieDesc& getDesc() override { return desc; }
  MediaMovieDesc const& getDesc() const override { return desc; }
  unsigned getNumTracks() const override { return numTracks; }
  MediaTrackDesc const* getTrack(unsigned) const override { return track.get(); }
  MediaTrackDesc* getTrack(unsigned) override { return track.get(); }
  // Only one audio track, on a writer.
  MediaTrackDesc* createTrack(MediaClipParam const& param, OpResult& result) override;
  bool mediaInHeader() const override { return true; }
  // Audio and any other kind but video: {26}.
  void getAllowedFileTypes(MediaDataType type, std::vector<MediaFileType>& types) const override;
  virtual MediaFileType getType() const { return fileTypeAac; }
  virtual bool mediaIoAllowed() const { return true; }

  // A reader's length follows the estimate until the end is found; a
  // writer's never shrinks below what was recorded or estimated.
  void update(unsigned long long count, bool exact);
  AacMediaTrackDesc* getAacTrack() { return track.get(); }

  // The registered entry points. A returned object holds the opener's
  // reference and the one of the cache of open objects.
  static MediaObj* openReader(AutoRefPtr<BasicFileIO> file, OpResult& result);
  static MediaObj* openFileWriter(char const* path, OpResult& result, MediaContainment containment,
                                  MediaFileType type, bool create, BasicIOTypes::SizeAdvice advice,
                                  char const* style);
  static MediaObj* openMemWriter(MediaFileType type, OpResult& result);

private:
  bool setAudio(AudioStreamDesc const& audio);

  PrivMovieDesc<AacMediaObj> desc;
  unsigned numTracks = 0;
  AutoPtr<AacMediaTrackDesc> track;
};

// Keeps this format in a static link (copier/formatlinks.cc calls every
// format's).
void forceLinkAacMediaObj();
