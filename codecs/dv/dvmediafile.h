// Raw DV files as media objects (file type 1, "dv"): DV frames one after
// another with no wrapper of their own, all of one size, so that samples
// are found by the framework's fixed-size lookup. The object always has a
// video track and an audio track with one clip each; both clips index the
// same DV frames (an audio sample is a whole frame, whose audio the frame
// parser takes out when something converts it). The stream's geometry
// comes from the first frame.
//
// Writers accept one video and one audio track on an empty file in the
// formats DV carries (525/60 and 625/50 interlaced, 720p at 50 and 59.94
// Hz; 32, 44.1 and 48 kHz 16-bit audio), size frames by the bitrate class
// and supply stored black frames.
//
// The audio clip counts audio samples: its length is the samples of its
// frames as a locked recording lays them out (1920 a frame at 25 Hz, the
// 1600/1602 pattern at 29.97 Hz, and so on), and its lookup places
// requests for samples in the frames that carry them.
//
// Failures are notes of the "DV" error subsystem (the media core's texts).
// The object owns its tracks; each track its clip and properties; each clip
// its lookup. A reader serves any number of threads at once: after it is
// made only the black frame's inflater changes, under a lock of its own.
#pragma once

#include <vector>

#include "audio/audiostreamdesc.h"
#include "codecs/dv/dvparse.h"
#include "foundation/autoptr.h"
#include "mediaclipparam.h"
#include "media/mediacoreerror.h"
#include "mediaobj.h"
#include "mediaproperty.h"
#include "mediarecords.h"
#include "foundation/locks.h"
#include "media/nativedesc.h"
#include "audio/zlibmanager.h"

class DvMediaObj;
class DvMediaTrackDesc;
class DvMediaClipDesc;
class MediaSampleBuf;

extern MediaCoreOpSubsystem dvOpSubsystem;

// A track's one property, dvcPro (id 13).
class DvMediaProperties : public MediaPropertySingle {
public:
  explicit DvMediaProperties(DvMediaObj& obj);
  ~DvMediaProperties() override;

  // 1 while dvcPro is not 0.
  unsigned getPropertyCount() const override;
  // dvcPro takes 1 for a non-zero value, else 0; any other property is a
  // warning (code 2) and changes nothing.
  OpResult set(MediaProperty const& p) override;
  using MediaPropertySingle::get;

private:
  TMediaProperty<unsigned, unsigned, MediaPropertyEnum::propDvcPro> dvcPro;
};

// The lookup of both clips: whole DV frames of one size. A request for
// several frames gets those there are, at most 8 MiB of them; a request of
// the audio clip names audio samples, and gets the frames that carry them
// (sampleCount: the samples asked for that those frames hold; dataSample:
// the first sample of the first frame).
class DvMediaLookup : public PrivFixedMediaLookup<DvMediaClipDesc> {
public:
  DvMediaLookup(DvMediaClipDesc& clip, MediaOffsetSummary const& summary);
  ~DvMediaLookup() override;

  bool getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, OpResult& result) const override;
  // The audio samples of a video frame: those of its DV frame.
  SampleAndCount getSampleAndCount(MediaClipDesc const& clip, unsigned long long frame) const override;

private:
  DvMediaClipDesc const& dvClip() const;
};

class DvMediaClipDesc : public NativeClipDesc<DvMediaObj, NativeTrackDesc<DvMediaObj>, DvMediaLookup> {
public:
  DvMediaClipDesc(DvMediaTrackDesc& track, bool created);
  ~DvMediaClipDesc() override;

  OpResult setParam(MediaClipParam const& param) override;
  // One edit; nothing changes.
  void setNumEdits(unsigned) override {}
  unsigned getNumEdits() const override { return 1; }
  MediaEditDesc* getEdit(unsigned) override { return &edit; }
  MediaEditDesc const* getEdit(unsigned) const override { return &edit; }
  unsigned indexOf() const override { return 0; }
  // One stored black frame for a span of at least one frame; false for the
  // audio clip.
  bool fillBlack(MediaSampleBuf& buffer, FixedPoint<16u> start, FixedPoint<16u> span, bool flag) const override;
  bool isSlave() const override;
  // The video clip's slave is the audio clip.
  MediaClipDesc* getSlaveClip() override;
  using MediaClipDesc::getSlaveClip;

  // The clip's length (the frames, or the audio samples they carry), its
  // edit and its lookup's sample count.
  void update(unsigned long long fileSize, unsigned long long frames);
  // For the audio clip of 625/50 or 525/60 video (720p too) at a DV audio
  // rate: the standard and rate of its units' locked sample counts (true);
  // false for the video clip and other audio.
  bool lockedAudio(DvVideoStandard& standard, unsigned& rate) const;
  // The frames that carry one unit of sound, a frame of the DV standard: 2
  // for 720p sound (the first frame of a pair carries channels 1-4, a pair
  // in each of its two DIF channels, the second channels 5-8, all for the
  // pair's time), else 1.
  unsigned framesPerUnit() const;
  // True and marked the first time.
  bool create();
  FixedPoint<16u> getSamplesPerFrame() const { return samplesPerFrame; }

  // Parameters of a new DV video or audio track; whether they pass
  // checkParam. The encoding given is not used (DV is 2).
  static bool initVideo(MediaClipParam& param, MediaEncodingType encoding, MediaVideoRate rate);
  static bool initAudio(MediaClipParam& param, MediaEncodingType encoding, MediaVideoRate rate, unsigned sampleRate,
                        unsigned bitsPerSample, unsigned channels);
  // Whether DV carries the parameters.
  static bool checkParam(MediaClipParam const& param);
  // The bits of one frame.
  static unsigned getBitsPerSample(MediaVideoRate rate, unsigned bitrate);

private:
  DvMediaTrackDesc& dvTrack();
  DvMediaTrackDesc const& dvTrack() const;

  MediaEditDesc edit;
  FixedPoint<16u> samplesPerFrame;
  bool created;
};

class DvMediaTrackDesc : public NativeTrackDesc<DvMediaObj> {
public:
  DvMediaTrackDesc(DvMediaObj& obj, bool created);
  ~DvMediaTrackDesc() override;
  using MediaTrackDesc::createClip;
  using NativeTrackDesc<DvMediaObj>::setParam;

  MediaClipDesc* createClip(MediaClipParam const& param, OpResult& result) override;
  unsigned getNumClips() const override { return 1; }
  MediaClipDesc* getClip(unsigned) override { return &clip; }
  MediaClipDesc const* getClip(unsigned) const override { return &clip; }
  unsigned indexOf() const override;
  MediaPropertyList const* getProperties() const override { return &props; }
  // Nothing to do: both tracks index the same frames.
  bool addSlaveSamples(MediaClipDesc const& master, MediaRecordReq const& request, MediaSampleDesc const& sample,
                       OpResult& result) override;

  // The track's parameters for a video rate and geometry.
  void setStd(MediaVideoRate rate, DvStreamGeom const& geom, MediaDataType type);
  void update(unsigned long long fileSize, unsigned long long frames);
  bool create();
  // A picture size; the track must have no length yet.
  bool setSize(unsigned width, unsigned height);
  static MediaChromaSample getChroma(DvStreamGeom::Chroma chroma);
  DvMediaClipDesc& getDvClip() { return clip; }

private:
  DvMediaClipDesc clip;
  DvMediaProperties props;
  bool created;
};

class DvMediaObj : public MediaObj {
public:
  // The memory writer, the file writer and the reader.
  explicit DvMediaObj(DvStreamGeom const& geom);
  DvMediaObj(AutoRefPtr<BasicFileIO> file, DvStreamGeom const& geom);
  DvMediaObj(AutoRefPtr<BasicFileIO> file, DvAauxSourcePack const& pack, DvStreamGeom const& geom);
  ~DvMediaObj() override;
  using MediaObj::createTrack;
  using MediaObj::getTrack;

  MediaMovieDesc& getDesc() override { return desc; }
  MediaMovieDesc const& getDesc() const override { return desc; }
  unsigned getNumTracks() const override { return trackCount; }
  MediaTrackDesc const* getTrack(unsigned index) const override;
  // 0: the video track; any other index the audio track.
  MediaTrackDesc* getTrack(unsigned index) override;
  MediaTrackDesc* createTrack(MediaClipParam const& param, OpResult& result) override;
  bool mediaInHeader() const override { return true; }
  void getAllowedFileTypes(MediaDataType type, std::vector<MediaFileType>& types) const override;
  virtual MediaFileType getType() const { return fileTypeDv; }
  virtual bool seek(unsigned) { return false; }
  virtual bool mediaIoAllowed() const { return true; }
  // A reader's sound placements of one frame are served from the last
  // frame read when they name it again: a host reading sample by sample
  // reads each frame from the file once.
  OpResult vsRead(MediaSampleInMovie const& sample, MediaIoBuf& buffer) const override;

  // The registered entry points. A returned object holds the opener's
  // reference and the one of the cache of open objects.
  static MediaObj* openReader(AutoRefPtr<BasicFileIO> file, OpResult& result);
  static MediaObj* openFileWriter(char const* path, OpResult& result, MediaContainment containment,
                                  MediaFileType type, bool create, BasicIOTypes::SizeAdvice advice,
                                  char const* style);
  static MediaObj* openMemWriter(MediaFileType type, OpResult& result);

  // Fixed size one frame of the rate and bitrate, base 0, the whole frames
  // of the file.
  static MediaOffsetSummary getOffsetSummary(MediaVideoRate rate, unsigned bitrate, unsigned long long fileSize);
  MediaOffsetSummary getOffsetSummary() const;
  // The geometry from a video clip's parameters.
  void updateGeom(DvMediaClipDesc const& clip);
  void setStd();
  // A reader's audio: 48, 44.1 or 32 kHz, 1 to 8 channels, 16 bits.
  bool setAudio(unsigned sampleRate, unsigned channels, unsigned bitsPerSample);
  void update();
  DvStreamGeom const* getStreamGeom() const { return &geom; }
  unsigned indexOf(DvMediaTrackDesc const* track) const;
  // One stored black frame of the object's format into buffer.
  bool getBlack(MediaSampleBuf& buffer) const;
  AudioStreamDesc const& getAudioDesc() const { return audioDesc; }
  DvAauxSourcePack const& getAudioPack() const { return audioPack; }
  unsigned getLockedAudioFrameSize() const { return lockedAudioFrameSize; }
  unsigned getFrameBytes() const { return frameBytes; }
  unsigned long long getFileSize() const { return fileSize; }
  DvMediaTrackDesc* getVideoTrack() const { return videoTrack; }
  DvMediaTrackDesc* getAudioTrack() const { return audioTrack; }

  // The stored black frames: gzip members of one DV frame each.
  static unsigned char const m_blackDv25SrcPal[];
  static unsigned const m_blackDv25SrcLenPal;
  static unsigned char const m_blackDv25SrcNtsc[];
  static unsigned const m_blackDv25SrcLenNtsc;
  static unsigned char const m_blackDv50SrcPal[];
  static unsigned const m_blackDv50SrcLenPal;
  static unsigned char const m_blackDv50SrcNtsc[];
  static unsigned const m_blackDv50SrcLenNtsc;
  static unsigned char const m_blackDv100SrcPal[];
  static unsigned const m_blackDv100SrcLenPal;
  static unsigned char const m_blackDv100SrcNtsc[];
  static unsigned const m_blackDv100SrcLenNtsc;
  static unsigned char const m_blackDv720p100SrcPal[];
  static unsigned const m_blackDv720p100SrcLenPal;
  static unsigned char const m_blackDv720p100SrcNtsc[];
  static unsigned const m_blackDv720p100SrcLenNtsc;

private:
  void construct(AutoRefPtr<BasicFileIO> const& file, DvAauxSourcePack const* pack);

  PrivMovieDesc<DvMediaObj> desc;
  AudioStreamDesc audioDesc;
  unsigned lockedAudioFrameSize = 0;
  DvAauxSourcePack audioPack;
  DvParse parser;
  unsigned long long fileSize = 0;
  unsigned frameBytes = 1;
  unsigned trackCount = 0;
  DvMediaTrackDesc* audioTrack = nullptr;   // owned
  DvMediaTrackDesc* videoTrack = nullptr;   // owned
  mutable AutoPtr<ZlibManager> black;
  // Keeps the black frame's inflater to one thread at a time.
  mutable VexmarPosix::JMutex blackLock;
  // The last sound frame a reader read: its place and bytes.
  mutable VexmarPosix::JMutex soundFrameLock;
  mutable MediaIdRec* soundFrameId = nullptr;
  mutable unsigned long long soundFrameOffset = ~0ull;
  mutable std::vector<unsigned char> soundFrame;
  DvStreamGeom geom;
};

// Whether a track's dvcPro property is set; always true.
bool getDvcPro(MediaTrackDesc& track, bool& on);
// Sets a track's dvcPro property; whether the track took it.
bool setDvcPro(MediaTrackDesc& track, bool on);

// Keeps this format in a static link.
void forceLinkDvMediaObj();
