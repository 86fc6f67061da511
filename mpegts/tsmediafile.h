// MPEG-2 transport streams as read-only movies (file type 5). The file is
// opened with the demultiplexer; every stream of the first program that
// opens as a movie of its own (MPEG-2 video, AVC video, and audio, which the
// demultiplexer delivers as WAV) becomes a track. Each such stream is a file
// of the "tsfs" scheme, "tsfs:///<demultiplexer>/0/<stream>", opened
// through the framework like any file (the inner movie); the track and its
// clip mirror the inner movie's single track and clip and hand every sample
// request to it, shortened to the track's length (the inner movie's length
// is only a bound). The length comes from the demultiplexer's estimate,
// refreshed at most every 2 s: a picture count, or a sound track's own
// sample count; a video PES that the file does not show ended (a file
// still being written) is not counted yet; a stream whose end the estimate
// does not find is as long as the part of it read so far, which a request
// at its length extends when the stream holds more. Times promise more or
// less than a stream may hold (pictures dropped with their times, a clock
// that jumps or starts again where recordings were joined): the length
// follows what requests find, coming down to the end the picture index
// meets or the sound's data ends at, and going up at the length's last
// sample when the stream holds the next, so that a host reading to the
// length is neither refused nor stopped short. A stream in a coding
// that is not read, or whose start opening did not find, gets no track:
// the open's result names it, and a file left with no track is refused.
//
// A file still being written: a request at or past a track's length asks
// the file's size again, and a grown file is estimated again at once. The
// inner movie of a video stream ends its index where the stream ended when
// it got there; once the file has grown past that, a fresh reading of the
// stream (a movie of the same stream file, outside the cache of open
// objects) places and reads the track's samples, as a reader of a
// recording follows it. The first inner movie stays for the track's
// description.
//
// Ownership: the object owns its demultiplexer and its tracks; a track holds
// one reference on its inner movie and one on its latest reading, and owns
// its clip; the clip holds its lookup, which hands requests to the latest
// reading's lookup. No thread starts here: reads reach the demultiplexer
// through the "tsfs" back end.
//
// Threads: one object serves any number of readers at once. The object's
// lock, recursive, is held while the duration is estimated and the lengths
// are set from it, and while a clip reads its length; the inner movies
// lock their own lookups, the demultiplexer its channels.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/autorefptr.h"
#include "foundation/locks.h"
#include "media/mediacoreerror.h"
#include "mediarecords.h"
#include "media/nativedesc.h"

class TsDemux;
class TsMediaClipDesc;
class TsMediaObj;
class TsMediaTrackDesc;

// The "TS" error subsystem: the media core's texts.
extern MediaCoreOpSubsystem tsOpSubsystem;

class TsMediaLookup : public MediaOffsetLookup {
public:
  // Starts from the inner lookup's summary; owns neither argument.
  TsMediaLookup(TsMediaClipDesc& clip, MediaOffsetLookup& inner);
  ~TsMediaLookup() override;

  MediaClipDesc* getClip() override;
  MediaClipDesc const* getClip() const override;
  unsigned long long getBaseOffset() const override { return 0; }
  unsigned getFixedSize() const override { return 0; }
  SampleAndCount getSampleAndCount(MediaClipDesc const& clip, unsigned long long frame) const override;
  bool getMediaOffset(MediaPlayReq const& req, MediaSampleDesc& sample, OpResult& result) const override;
  // A transport stream is not written: a warning (code 1).
  OpResult update(MediaOffsetSummary const& summary) override;
  // Nothing is recorded: the result is OK and the answer false.
  bool addSamples(MediaRecordReq const& req, MediaSampleDesc& sample, OpResult& result) override;
  virtual bool addSamples(MediaRecordReq const& req, MediaSampleDesc& sample, unsigned long long& count,
                          OpResult& result);

  // The first inner movie's lookup.
  MediaOffsetLookup& getInner() const { return m_inner; }

private:
  TsMediaClipDesc& m_clip;
  MediaOffsetLookup& m_inner;
};

class TsMediaClipDesc : public NativeClipDesc<TsMediaObj, TsMediaTrackDesc, TsMediaLookup> {
public:
  TsMediaClipDesc(TsMediaTrackDesc& track, MediaClipDesc& inner, MediaIdRec* mediaId);
  ~TsMediaClipDesc() override;

  // Error 3 ("functionality not implemented"); nothing changes.
  OpResult setParam(MediaClipParam const& param) override;
  void setNumEdits(unsigned) override {}
  unsigned getNumEdits() const override { return 1; }
  MediaEditDesc* getEdit(unsigned) override { return &m_edit; }
  MediaEditDesc const* getEdit(unsigned) const override { return &m_edit; }
  unsigned indexOf() const override { return 0; }
  // At or past the length, the length is brought up to date first (the
  // file may have grown, the stream may hold more than has been read); false
  // with the reason when the sample is still past it, or when the stream
  // holds no data for it.
  bool getMediaOffset(MediaPlayReq const& req, MediaSampleInMovie& sample, OpResult& result) const override;

  // duration: in units of the movie's sample rate; the length is at least
  // atLeast samples.
  void updateLength(unsigned long long duration, unsigned long long atLeast = 0);
  // The length in the clip's own samples.
  void setSamples(unsigned long long samples);
  // The first inner movie's clip.
  MediaClipDesc& getInnerClip() const { return m_innerClip; }

  static bool initVideo(MediaClipParam& param, MediaEncodingType encoding, MediaVideoRate rate);
  static bool initAudio(MediaClipParam& param, MediaEncodingType encoding, MediaVideoRate rate, unsigned sampleRate,
                        unsigned bits, unsigned channels);

private:
  MediaEditDesc m_edit;
  MediaClipDesc& m_innerClip;
};

class TsMediaTrackDesc : public NativeTrackDesc<TsMediaObj> {
public:
  // stream: the demultiplexer's index of the stream in the first program;
  // type: the file type it is delivered as; fileSize: the file's size when
  // the inner movie was opened.
  TsMediaTrackDesc(TsMediaObj& obj, AutoRefPtr<MediaObj> inner, MediaIdRec* mediaId, unsigned index, int stream,
                   MediaFileType type, unsigned long long fileSize);
  ~TsMediaTrackDesc() override;
  using MediaTrackDesc::createClip;
  using NativeTrackDesc<TsMediaObj>::setParam;

  // A warning (code 1): the track has its one clip.
  MediaClipDesc* createClip(MediaClipParam const& param, OpResult& result) override;
  unsigned getNumClips() const override { return 1; }
  MediaClipDesc* getClip(unsigned) override { return m_clip.get(); }
  MediaClipDesc const* getClip(unsigned) const override { return m_clip.get(); }
  unsigned indexOf() const override { return m_index; }
  MediaPropertyList const* getProperties() const override;
  FixedPoint<16u> getMaxLength() const override;
  // Nothing is recorded: the result is OK and the answer false.
  bool addSamples(MediaRecordReq const& req, MediaSampleInMovie& where, OpResult& result) override;
  virtual bool addSamples(MediaRecordReq const& req, MediaSampleDesc& sample, OpResult& result);

  MediaTrackDesc* getElementaryTrack() const { return m_elementaryTrack; }
  // The first inner movie.
  MediaObj* getInner() const { return m_inner.get(); }
  TsMediaClipDesc& getTsClip() const { return *m_clip; }
  int getStream() const { return m_stream; }
  void updateLength(unsigned long long duration, unsigned long long atLeast = 0);
  // A sound track's length in its own samples (at least atLeast).
  void setSamples(unsigned long long samples, unsigned long long atLeast = 0);

  // The movie that places and reads the samples: the inner movie, or the
  // latest fresh reading of the stream.
  AutoRefPtr<MediaObj> getReading() const;
  // The clip of a reading.
  static MediaClipDesc* clipOf(MediaObj& reading) { return reading.getTrack(0u)->getClip(0); }
  // Places the sample through the latest reading; when it finds none and
  // the file has grown since that reading was made, a fresh reading (one
  // for each size the file is seen to grow to) tries again.
  bool place(MediaPlayReq const& req, MediaSampleInMovie& sample, OpResult& result) const;
  // Fresh readings made so far (diagnostics and tests).
  unsigned getReadingCount() const { return m_readings; }
  // The file's size the latest reading was made for (the object's lock
  // held).
  unsigned long long getReadingSize() const { return m_readingSize; }
  // The samples whose data the stream was seen to hold.
  unsigned long long getFoundSamples() const { return m_found; }
  void noteFound(unsigned long long samples) const { m_found = samples > m_found ? samples : m_found; }
  // The stream of a file of fileSize bytes holds no more than samples
  // (never fewer than were found): the length comes down to that while the
  // file keeps its size. The object's lock held.
  void capSamples(unsigned long long samples, unsigned long long fileSize) const;
  // Whether the stream of a file of fileSize bytes was found to end at or
  // before sample n.
  bool endsBy(unsigned long long n, unsigned long long fileSize) const { return m_capSize == fileSize && m_cap <= n; }
  // Brings the length down to the cap of a file of fileSize bytes.
  void applyCap(unsigned long long fileSize);

private:
  // Opens a fresh reading when the file has grown since the latest one;
  // true when it did.
  bool readAgain(unsigned long long fileSize) const;

  AutoRefPtr<MediaObj> m_inner;
  MediaTrackDesc* m_elementaryTrack;
  unsigned m_index;
  int m_stream;
  MediaFileType m_type;
  std::unique_ptr<TsMediaClipDesc> m_clip;
  // Guarded by the object's lock.
  mutable AutoRefPtr<MediaObj> m_reading;
  mutable AutoRefPtr<MediaObj> m_previous;
  mutable unsigned long long m_readingSize = 0;
  mutable unsigned m_readings = 0;
  mutable unsigned long long m_found = 0;
  mutable unsigned long long m_cap = ~0ull;
  mutable unsigned long long m_capSize = 0;
};

class TsMediaObj : public MediaObj {
public:
  struct OpenAsReader {};
  using Lock = VexmarPosix::JMultiLock<VexmarPosix::JMutex>;
  using Hold = VexmarPosix::ScopeLock<Lock>;

  // Takes over the demultiplexer.
  TsMediaObj(AutoRefPtr<BasicFileIO> file, TsDemux* demux, OpResult& result, OpenAsReader);
  ~TsMediaObj() override;
  using MediaObj::createTrack;
  using MediaObj::getTrack;
  using MediaObj::getVideoRate;
  using MediaObj::release;

  unsigned getState() const override { return shareableState; }
  // Both refresh the length first.
  MediaMovieDesc& getDesc() override;
  MediaMovieDesc const& getDesc() const override;
  unsigned getNumTracks() const override { return static_cast<unsigned>(m_tracks.size()); }
  MediaTrackDesc const* getTrack(unsigned index) const override;
  MediaTrackDesc* getTrack(unsigned index) override;
  // A warning (code 1, "can't create tracks of this type").
  MediaTrackDesc* createTrack(MediaClipParam const& param, OpResult& result) override;
  bool mediaInHeader() const override { return true; }
  // Both read through the latest reading of the request's track; a failed
  // read's note names this file, the track, the sample and the cause.
  OpResult vaRead(MediaReadReq const& request) const override;
  OpResult vsRead(MediaSampleInMovie const& sample, MediaIoBuf& buffer) const override;
  void getAllowedFileTypes(MediaDataType type, std::vector<MediaFileType>& types) const override;
  virtual MediaFileType getType() const { return fileTypeTs; }

  // Refreshes the lengths from the demultiplexer's estimate, at most every
  // 2 s unless forced; true when an estimate was made. Each track's length
  // is its stream's own playing time: to the end the estimate found, or as
  // far as the stream has been read; a track gets no length the file does
  // not show.
  bool estimateDuration(bool force = false) const;
  // Brings the track's length up to date for a request of sample n at or
  // past it: a grown file is estimated again; a length from the part read
  // grows when the stream holds sample n.
  void extendTo(TsMediaTrackDesc const& track, unsigned long long n) const;
  // A request for sample n found the stream without it: the track's
  // length comes down to what the stream holds.
  void noteMissing(TsMediaTrackDesc const& track, unsigned long long n) const;
  // After a request from sample first placed its samples inside a length
  // of length samples: learns whether the stream ends sooner or goes on
  // past the length, so that a host reading to the length meets neither a
  // refusal nor an early end. Sound placed past its data is placed again
  // as far as the data goes; false when the stream holds none of it.
  bool settleEnd(TsMediaTrackDesc const& track, unsigned long long first, unsigned long long length,
                 MediaSampleInMovie& sample, OpResult& result) const;
  unsigned getMovieSampleRate() const { return m_desc.timeScale; }
  TsDemux& getDemux() const { return *m_demux; }
  // Estimates made so far (diagnostics and tests).
  unsigned getEstimateCount() const { return m_estimates; }
  Lock& getLock() const { return m_lock; }
  // The streams of the first program that opening left out, each with its
  // reason ("not supported: AAC audio (ADTS) (pid 257)"; a start not found
  // within the opening scan); "" when none was.
  std::string const& getLeftOut() const { return m_leftOut; }

  static MediaObj* openReader(AutoRefPtr<BasicFileIO> file, OpResult& result);
  static MediaObj* openFileWriter(char const* path, OpResult& result, MediaContainment containment,
                                  MediaFileType type, bool create, BasicIOTypes::SizeAdvice advice, char const* style);
  static MediaObj* openMemWriter(MediaFileType type, OpResult& result);

private:
  void openStreams(OpResult& result);
  // Each track's length from its stream's playing time (the lock held).
  void applyLengths() const;
  // Whether the track's stream holds all of the sample's bytes.
  bool holds(TsMediaTrackDesc const& track, MediaSampleDesc const& sample) const;
  // Whether the stream of a sound track holds all of sample n.
  bool holdsSample(TsMediaTrackDesc const& track, unsigned long long n) const;
  // The track's length after what was learned of its stream's end: at
  // least the samples found, at most the samples the stream holds.
  void relength(TsMediaTrackDesc const& track, unsigned long long held) const;
  // The note of a failed read of a track's sample.
  OpResult readFailure(unsigned track, MediaSampleDesc const& sample, OpResult& inner) const;

  mutable Lock m_lock;
  std::unique_ptr<TsDemux> m_demux;
  mutable PrivMovieDesc<TsMediaObj> m_desc;
  std::vector<std::unique_ptr<TsMediaTrackDesc>> m_tracks;
  mutable long long m_lastEstimate = 0;
  mutable unsigned m_estimates = 0;
  // The file's size at the last estimate.
  mutable unsigned long long m_estimatedSize = 0;
  std::string m_leftOut;
};

// Keeps this format in a static link.
void forceLinkTsMediaObj();
