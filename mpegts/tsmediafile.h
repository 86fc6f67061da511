// MPEG-2 transport streams as read-only movies (file type 5). The file is
// opened with the demultiplexer; every stream of the first program that
// opens as a movie of its own (MPEG-2 video, AVC video, and audio, which the
// demultiplexer delivers as WAV) becomes a track. Each such stream is a file
// of the "tsfs" scheme, "tsfs:///<demultiplexer>/0/<stream>", opened
// through the framework like any file (the inner movie); the track and its
// clip mirror the inner movie's single track and clip and hand every sample
// request to it. The length comes from the demultiplexer's estimate,
// refreshed at most every 2 s.
//
// Ownership: the object owns its demultiplexer and its tracks; a track holds
// one reference on its inner movie and owns its clip; the clip holds its
// lookup, which only points at the inner clip's lookup. No thread starts
// here: reads reach the demultiplexer through the "tsfs" back end.
//
// Threads: one object serves any number of readers at once. The object's
// lock, recursive, is held while the duration is estimated and the lengths
// are set from it, and while a clip reads its length; the inner movies
// lock their own lookups, the demultiplexer its channels.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/autorefptr.h"
#include "foundation/locks.h"
#include "mediacoreerror.h"
#include "mediarecords.h"
#include "nativedesc.h"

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
  // False at or past the length, without asking the inner clip.
  bool getMediaOffset(MediaPlayReq const& req, MediaSampleInMovie& sample, OpResult& result) const override;

  // duration: in units of the movie's sample rate.
  void updateLength(unsigned long long duration);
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
  // stream: the demultiplexer's index of the stream in the first program.
  TsMediaTrackDesc(TsMediaObj& obj, AutoRefPtr<MediaObj> inner, MediaIdRec* mediaId, unsigned index,
                   int stream);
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
  MediaObj* getInner() const { return m_inner.get(); }
  TsMediaClipDesc& getTsClip() const { return *m_clip; }
  int getStream() const { return m_stream; }
  void updateLength(unsigned long long duration);

private:
  AutoRefPtr<MediaObj> m_inner;
  MediaTrackDesc* m_elementaryTrack;
  unsigned m_index;
  int m_stream;
  std::unique_ptr<TsMediaClipDesc> m_clip;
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
  // Both read through the inner movie of the request's track.
  OpResult vaRead(MediaReadReq const& request) const override;
  OpResult vsRead(MediaSampleInMovie const& sample, MediaIoBuf& buffer) const override;
  void getAllowedFileTypes(MediaDataType type, std::vector<MediaFileType>& types) const override;
  virtual MediaFileType getType() const { return fileTypeTs; }

  // Refreshes the lengths from the demultiplexer's estimate, at most every
  // 2 s; true when an estimate was made. Each track's length is its
  // stream's own playing time (the movie's when the stream's end was not
  // found); a track gets no length the file does not show.
  bool estimateDuration() const;
  unsigned getMovieSampleRate() const { return m_desc.timeScale; }
  TsDemux& getDemux() const { return *m_demux; }
  // Estimates made so far (diagnostics and tests).
  unsigned getEstimateCount() const { return m_estimates; }
  Lock& getLock() const { return m_lock; }

  static MediaObj* openReader(AutoRefPtr<BasicFileIO> file, OpResult& result);
  static MediaObj* openFileWriter(char const* path, OpResult& result, MediaContainment containment,
                                  MediaFileType type, bool create, BasicIOTypes::SizeAdvice advice, char const* style);
  static MediaObj* openMemWriter(MediaFileType type, OpResult& result);

private:
  void openStreams(OpResult& result);

  mutable Lock m_lock;
  std::unique_ptr<TsDemux> m_demux;
  mutable PrivMovieDesc<TsMediaObj> m_desc;
  std::vector<std::unique_ptr<TsMediaTrackDesc>> m_tracks;
  mutable long long m_lastEstimate = 0;
  mutable unsigned m_estimates = 0;
};

// Keeps this format in a static link.
void forceLinkTsMediaObj();
