// Raw HDCAM files as movies (file type 15, "hdcam"; encoding 9): frames of
// 607,616 bytes, one after the other, without a header, whatever the rate.
// A reader refuses a file shorter than a frame; nothing in the bytes tells
// such a file, so the framework offers it to this reader only when its
// suffix or the caller names the type.
// Nothing in the file tells its rate: the movie's stays unset until a
// writer's parameters give one. A writer records only into a file that was
// empty when it was opened. Black comes from one stored frame (a
// deterministic placeholder: no free HDCAM encoder exists and the library
// never decodes HDCAM), kept gzip-compressed.
#pragma once

#include "ancillary/rawmediafile.h"
#include "media/mediacoreerror.h"

class HdcamMediaObj;
class HdcamMediaTrackDesc;

// The "HDCAM" error subsystem: the media core's texts.
extern MediaCoreOpSubsystem hdcamOpSubsystem;

class HdcamMediaClipDesc : public RawMediaClipDesc<HdcamMediaObj, HdcamMediaTrackDesc, HdcamMediaClipDesc> {
public:
  static unsigned const kFrameSize = 607616;

  explicit HdcamMediaClipDesc(HdcamMediaTrackDesc& track);
  ~HdcamMediaClipDesc() override;

  // W 1 for parameters checkParam refuses, or (after taking them) on an
  // audio track; the frame size never changes.
  OpResult setParam(MediaClipParam const& param) override;
  // Stored black frames for the duration (whole frames of the clip's ticks).
  bool fillBlack(MediaSampleBuf& buffer, FixedPoint<16u> first, FixedPoint<16u> duration, bool flag) const override;

  static bool initVideo(MediaClipParam& param, MediaEncodingType encoding, MediaVideoRate rate);
  // Video; 25 Hz and 29.97 Hz exactly as such, any other rate one of
  // 23.976, 24, 25, 29.97, 30, 50, 59.94 and 60 Hz (each in 16.16, truncated).
  static bool checkParam(MediaClipParam const& param);
  static MediaOffsetSummary getOffsetSummary() { return MediaOffsetSummary(kFrameSize, 0, 0, 0, false); }
};

class HdcamMediaTrackDesc : public RawEssenceTrackDesc<HdcamMediaObj, HdcamMediaTrackDesc, HdcamMediaClipDesc> {
public:
  explicit HdcamMediaTrackDesc(HdcamMediaObj& obj);
  ~HdcamMediaTrackDesc() override;

  MediaClipDesc* createClip(MediaClipParam const& param, OpResult& result) override;

  bool setRate(MediaVideoRate rate, MediaDataType type);
  // The clip's and the track's length become frames.
  void update(unsigned long long frames);
  // Claims the track: true the first time only.
  bool create() { return m_created.first(); }
  HdcamMediaClipDesc& getHdcamClip() { return m_clip; }

private:
  friend RawEssenceTrackDesc<HdcamMediaObj, HdcamMediaTrackDesc, HdcamMediaClipDesc>;

  HdcamMediaClipDesc m_clip;
  CodecMediaUtil::OnceFlag m_created;
};

class HdcamMediaObj : public RawMediaObj<HdcamMediaTrackDesc, fileTypeHdcam> {
public:
  struct OpenAsReader {};
  struct OpenAsWriter {};

  explicit HdcamMediaObj(OpenAsWriter);
  HdcamMediaObj(AutoRefPtr<BasicFileIO> file, OpenAsWriter);
  HdcamMediaObj(AutoRefPtr<BasicFileIO> file, OpenAsReader);
  ~HdcamMediaObj() override;

  MediaTrackDesc* createTrack(MediaClipParam const& param, OpResult& result) override;

  bool setRate(MediaVideoRate rate);
  // The length from the file's size at opening.
  void update();
  // frames stored black frames in buffer; false for none or when the
  // stored frame does not inflate.
  bool getBlack(unsigned frames, MediaSampleBuf& buffer) const;
  HdcamMediaTrackDesc* getHdcamTrack() { return m_track.get(); }

  // frames copies of the frame that the gzip stream src of len bytes
  // inflates to; false (with the error "can't decompress hdcam black
  // frame") unless it inflates to exactly one frame.
  static bool inflateBlack(unsigned char const* src, unsigned len, unsigned frames, MediaSampleBuf& buffer);

  static MediaObj* openReader(AutoRefPtr<BasicFileIO> file, OpResult& result);
  static MediaObj* openFileWriter(char const* path, OpResult& result, MediaContainment containment,
                                  MediaFileType type, bool create, BasicIOTypes::SizeAdvice advice,
                                  char const* style);
  static MediaObj* openMemWriter(MediaFileType type, OpResult& result);

  // The stored black frame, gzip-compressed (made at build time).
  static unsigned char const m_blackSrc[];
  static unsigned const m_blackSrcLen;

private:
  void construct(AutoRefPtr<BasicFileIO> const& file);
};

// Keeps this format in a static link (copier/formatlinks.cc calls every
// format's).
void forceLinkHdcamMediaObj();
