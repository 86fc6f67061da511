// Raw DNxHD (VC-3) files as movies (file type 17, "dnxhd"; encoding 10):
// frames of one fixed size with no wrapper or index. The first frame's
// compression id (CID) names one of ten codings, kept as a resolution index
// into the tables below; frame n lies at n x that coding's frame size, found
// by the framework's fixed-size lookup. The track's compression-id property
// (name 16) carries the CID, and setting it changes the index. A writer is
// set up for CID 1252 at 50 and 59.94 Hz and CID 1242 at every other rate
// until its frames say otherwise: the first sample recorded places frames
// by its own size, and the first frame written fixes the coding its header
// names. A sample of another size, or bytes that do not fill the place
// given to them, are refused with nothing written. Black frames are stored
// for CIDs 1242 and 1252.
//
// Ownership: the object owns its track, the track embeds its clip and its
// property list, the clip holds its lookup by one reference. A reader
// changes nothing after it is made, and its fixed-size lookup serves any
// number of threads; a writer takes its coding under a lock of its own.
#pragma once

#include <vector>

#include "codecs/common/rawessencedesc.h"
#include "fileio/basicfileio.h"
#include "foundation/autoptr.h"
#include "foundation/locks.h"
#include "media/mediacoreerror.h"
#include "mediaproperty.h"

class DnxhdMediaObj;
class DnxhdMediaTrackDesc;
class DnxhdMediaClipDesc;

// The "DNxHD" error subsystem: the media core's texts.
extern MediaCoreOpSubsystem dnxhdOpSubsystem;

// The codings by resolution index (0 is none).
int const kDnxhdResolutions = 11;
extern unsigned const DNxHD_compressionID[kDnxhdResolutions];
extern unsigned const DNxHD_frameSize[kDnxhdResolutions];
extern unsigned const DNxHD_imageWidth[kDnxhdResolutions];
extern unsigned const DNxHD_imageHeight[kDnxhdResolutions];
extern unsigned const DNxHD_bitDepth[kDnxhdResolutions];

// Interlaced for CIDs 1241, 1242 and 1243 (indexes 4 to 6).
MediaVideoScanType getVideoScanType(int resolution);
// Black frames are stored for CIDs 1242 and 1252 (indexes 5 and 9).
bool isSupportedResolution(int resolution);
// The index of a compression id; 0 for one outside the table.
int dnxhdResolutionOf(unsigned compressionId);
// An index whose frames are frameSize bytes, one of scan when there is one;
// 0 for none.
int dnxhdResolutionOfSize(unsigned frameSize, MediaVideoScanType scan);

class DnxhdMediaProperties : public MediaPropertySingle {
public:
  typedef TMediaProperty<unsigned, unsigned, MediaPropertyEnum::propDnxhdCompressionId> CompressionIdProp;

  explicit DnxhdMediaProperties(DnxhdMediaObj& obj);
  ~DnxhdMediaProperties() override;
  using MediaPropertySingle::get;

  // 1 once a compression id is stored, else 0.
  unsigned getPropertyCount() const override { return m_compressionId.value() != 0 ? 1 : 0; }
  // The compression id (name 16) sets the object's resolution index; other
  // names are refused (warning, code 2).
  OpResult set(MediaProperty const& property) override;

private:
  CompressionIdProp m_compressionId;
  DnxhdMediaObj& m_obj;
};

class DnxhdMediaClipDesc
    : public RawEssenceClipDesc<DnxhdMediaObj, DnxhdMediaTrackDesc, PrivFixedMediaLookup<DnxhdMediaClipDesc> > {
public:
  DnxhdMediaClipDesc(unsigned frameSize, DnxhdMediaTrackDesc& track);
  ~DnxhdMediaClipDesc() override;

  OpResult setParam(MediaClipParam const& param) override;
  // Stored black frames of the object's coding for the duration.
  bool fillBlack(MediaSampleBuf& buffer, FixedPoint<16u>, FixedPoint<16u> length, bool) const override {
    return fillStoredBlack(buffer, length);
  }
  void setDefaultVideoRate(MediaVideoRate rate) override;

  // The index is param's first extra parameter (5 when 0).
  static bool initVideo(MediaClipParam& param, MediaEncodingType encoding, MediaVideoRate rate);
  static bool checkParam(MediaClipParam const& param);
  // Fixed samples of frameSize bytes from offset 0.
  static MediaOffsetSummary getOffsetSummary(unsigned frameSize) {
    return MediaOffsetSummary(frameSize, 0, 0, 0, false);
  }
  // The clip's and its edit's length become n; the length in ticks.
  unsigned long long update(unsigned long long n);
  // The coding of a resolution index: the compression id, the picture size
  // and scan, the bit figures and the lookup's frame size, with the samples
  // placed so far counted (keepPlaced) or none.
  void applyCoding(int index, bool keepPlaced);
  // True the first time.
  bool create() { return m_created.first(); }

private:
  CodecMediaUtil::OnceFlag m_created;
};

class DnxhdMediaTrackDesc : public RawEssenceTrackDesc<DnxhdMediaObj, DnxhdMediaTrackDesc, DnxhdMediaClipDesc> {
public:
  explicit DnxhdMediaTrackDesc(DnxhdMediaObj& obj);
  ~DnxhdMediaTrackDesc() override;

  MediaClipDesc* createClip(MediaClipParam const& param, OpResult& result) override;
  // A writer places only whole frames of its coding (see the file comment).
  bool addSamples(MediaRecordReq const& request, MediaSampleInMovie& where, OpResult& result) override;
  MediaPropertyList const* getProperties() const override { return &m_props; }
  FixedPoint<16u> getMaxLength() const override { return MediaTrackDesc::getMaxLength(); }

  void update(unsigned long long n);
  bool setRate(MediaVideoRate rate, MediaDataType type);
  // True the first time.
  bool create() { return m_created.first(); }
  // The picture size, kept with the track's other parameters.
  void setSize(unsigned width, unsigned height);
  DnxhdMediaClipDesc& getDnxhdClip() { return m_clip; }

private:
  friend RawEssenceTrackDesc<DnxhdMediaObj, DnxhdMediaTrackDesc, DnxhdMediaClipDesc>;

  DnxhdMediaClipDesc m_clip;
  CodecMediaUtil::OnceFlag m_created;
  mutable DnxhdMediaProperties m_props;
};

class DnxhdMediaObj : public RawEssenceMediaObj<DnxhdMediaTrackDesc, fileTypeDnxhd> {
public:
  struct OpenAsReader {};
  struct OpenAsWriter {};

  // The memory writer.
  DnxhdMediaObj(int resolution, OpenAsWriter);
  DnxhdMediaObj(AutoRefPtr<BasicFileIO> file, int resolution, OpenAsWriter);
  DnxhdMediaObj(AutoRefPtr<BasicFileIO> file, int resolution, OpenAsReader);
  ~DnxhdMediaObj() override;

  MediaTrackDesc* createTrack(MediaClipParam const& param, OpResult& result) override;
  // A writer writes only whole frames of its coding: the first one fixes it.
  OpResult vsWrite(MediaSampleInMovie const& sample, MediaIoBuf const& buffer) override;
  OpResult vaWrite(MediaSampleInMovie const& sample, vendrix_OBUF* buffer) override;

  unsigned getFrameSize() const { return DNxHD_frameSize[m_resolution]; }
  int getResolution() const { return m_resolution; }
  // Indexes outside the table are taken as 0 (none).
  void setResolution(int resolution) { m_resolution = resolution > 0 && resolution < kDnxhdResolutions ? resolution : 0; }
  unsigned long long size() const { return m_size; }
  // The length from the size the file had when the object was made: none
  // without a frame size.
  void update();
  bool setRate(MediaVideoRate rate);
  // count stored black frames of the object's coding.
  OpResult getBlack(unsigned count, MediaSampleBuf& buffer) const;
  DnxhdMediaTrackDesc* getDnxhdTrack() { return m_track.get(); }
  // Whether the coding was taken from a frame's header (always for a
  // reader; for a writer once its first frame is written).
  bool codingFromFrames() const { return m_codingFromFrames; }
  // A writer's check of a record request: a request of whole frames of the
  // coding is OK; before anything is placed, frames of another coding's
  // size switch the coding to one of that size.
  OpResult acceptRecord(MediaRecordReq const& request);

  // The resolution index of a frame header (45 bytes); 0 with a warning
  // (code 15) when its compression id, picture size or bit depth does not
  // fit one of the codings.
  static int findResolutionFromHeader(unsigned char const* header, OpResult& result);
  static MediaObj* openReader(AutoRefPtr<BasicFileIO> file, OpResult& result);
  static MediaObj* openFileWriter(char const* path, OpResult& result, MediaContainment containment,
                                  MediaFileType type, bool create, BasicIOTypes::SizeAdvice advice,
                                  char const* style);
  static MediaObj* openMemWriter(MediaFileType type, OpResult& result);

  static unsigned char const* const m_blackSrc_cid1242;
  static unsigned const* const m_blackSrcLen_cid1242;
  static unsigned char const* const m_blackSrc_cid1252;
  static unsigned const* const m_blackSrcLen_cid1252;

private:
  typedef VexmarPosix::ScopeLock<VexmarPosix::JMutex> Hold;

  void construct(AutoRefPtr<BasicFileIO> file);
  // A writer's check of the bytes of a placed sample (total bytes, the
  // first frame's header): OK, or the refusal, with the placement undone.
  OpResult acceptWrite(MediaSampleInMovie const& sample, unsigned long long bytes, unsigned char const* header,
                       unsigned headerBytes);
  // Takes back the samples of a refused write when they are the last ones
  // placed.
  void unplace(MediaSampleDesc const& sample);

  int m_resolution;
  unsigned long long m_size = 0;
  bool m_codingFromFrames = false;
  VexmarPosix::JMutex m_writeLock;
};

// Keeps this format in a static link (copier/formatlinks.cc calls every
// format's).
void forceLinkDnxhdMediaObj();
