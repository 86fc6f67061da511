// Uncompressed Rec. 601 video files as movies (file type 16, "601";
// encoding 1 "rec601"): frames of one size, one after the other, without a
// header. A frame holds lines x 1440 bytes (8-bit 4:2:2) or lines x 1920
// bytes (10-bit) plus 128 bytes. What the file is comes from its size: a
// multiple of the 486-line or 480-line 8-bit frame is 29.97 Hz, of the
// 576-line frame 25 Hz; a reader refuses any other size. Nothing in the
// bytes tells such a file, so the framework offers it to this reader only
// when its suffix or the caller names the type.
#pragma once

#include "ancillary/rawmediafile.h"
#include "media/mediacoreerror.h"

class Rec601MediaObj;
class Rec601MediaTrackDesc;

// The "REC601" error subsystem: the media core's texts.
extern MediaCoreOpSubsystem rec601OpSubsystem;

// The bytes of one frame: lines of 1440 (depth 8) or 1920 (depth 10) bytes
// plus 128; 0 for another depth. With lines 0 the rate's line count is
// taken (486 at 29.97 and 59.94 Hz, 576 at 25 and 50 Hz, else 1).
unsigned rec601SampleSize(MediaVideoRate rate, unsigned lines, unsigned depth);

class Rec601MediaClipDesc : public RawMediaClipDesc<Rec601MediaObj, Rec601MediaTrackDesc, Rec601MediaClipDesc> {
public:
  // A reader's clip over a file of fileSize bytes.
  Rec601MediaClipDesc(Rec601MediaTrackDesc& track, unsigned long long fileSize);
  // A writer's clip, not yet claimed.
  explicit Rec601MediaClipDesc(Rec601MediaTrackDesc& track);
  ~Rec601MediaClipDesc() override;

  // W 1 on an audio track or parameters checkParam refuses.
  OpResult setParam(MediaClipParam const& param) override;
  // Black frames for the duration (whole frames of the clip's ticks).
  bool fillBlack(MediaSampleBuf& buffer, FixedPoint<16u> first, FixedPoint<16u> duration, bool flag) const override;

  static bool initVideo(MediaClipParam& param, MediaEncodingType encoding, MediaVideoRate rate);
  // 8 or 10 bits per unit, video, and 25 Hz as 25 or 29.97 Hz as 29.97 in 16.16.
  static bool checkParam(MediaClipParam const& param);
  static MediaOffsetSummary createOffsetData(Rec601MediaTrackDesc const& track, unsigned long long fileSize);

  // Recomputes the frame size from the track's rate and lines and the
  // clip's bits per unit; the bit rates follow and the file's frames are
  // counted again in the new size.
  void configNewSize();
};

class Rec601MediaTrackDesc : public RawEssenceTrackDesc<Rec601MediaObj, Rec601MediaTrackDesc, Rec601MediaClipDesc> {
public:
  // A reader's track over a file of fileSize bytes.
  Rec601MediaTrackDesc(Rec601MediaObj& obj, unsigned long long fileSize);
  // A writer's track, not yet claimed.
  explicit Rec601MediaTrackDesc(Rec601MediaObj& obj);
  ~Rec601MediaTrackDesc() override;

  MediaClipDesc* createClip(MediaClipParam const& param, OpResult& result) override;
  unsigned getNumClips() const override { return m_numClips; }

  // Claims the track (its clip count goes from 0 to 1).
  bool create();
  void configNewSize() { m_clip.configNewSize(); }
  bool setVideoRate(MediaVideoRate rate, MediaDataType type);
  // The picture height a reader found in its file.
  void setLines(unsigned lines);
  // The clip's and the track's length become n frames.
  void update(unsigned long long n);
  Rec601MediaClipDesc& getRec601Clip() { return m_clip; }

private:
  friend RawEssenceTrackDesc<Rec601MediaObj, Rec601MediaTrackDesc, Rec601MediaClipDesc>;
  void setUp();

  Rec601MediaClipDesc m_clip;
  unsigned m_numClips;
};

class Rec601MediaObj : public RawMediaObj<Rec601MediaTrackDesc, fileType601> {
public:
  struct OpenAsReader {};
  struct OpenAsWriter {};

  explicit Rec601MediaObj(OpenAsWriter);
  Rec601MediaObj(AutoRefPtr<BasicFileIO> file, OpenAsWriter);
  Rec601MediaObj(AutoRefPtr<BasicFileIO> file, OpenAsReader);
  ~Rec601MediaObj() override;

  MediaTrackDesc* createTrack(MediaClipParam const& param, OpResult& result) override;
  virtual unsigned seek(unsigned) { return 0; }

  bool setVideoRate(MediaVideoRate rate);
  // The lines of the 8-bit frame a reader's file is made of (0 for a
  // writer or a file of no known frame size).
  unsigned fileLines() const { return m_fileLines; }
  Rec601MediaTrackDesc* getRec601Track() { return m_track.get(); }

  // 29.97 Hz for a multiple of the 486-line frame, else 25 Hz for a multiple
  // of the 576-line frame, else 29.97 Hz for a multiple of the 480-line
  // frame, else 0; lines gets the frame's line count (0 with rate 0).
  static MediaVideoRate getRateFromSize(unsigned long long size, unsigned& lines);
  static MediaVideoRate getRateFromSize(BasicFileIO& file);

  static MediaObj* openReader(AutoRefPtr<BasicFileIO> file, OpResult& result);
  static MediaObj* openFileWriter(char const* path, OpResult& result, MediaContainment containment,
                                  MediaFileType type, bool create, BasicIOTypes::SizeAdvice advice,
                                  char const* style);
  static MediaObj* openMemWriter(MediaFileType type, OpResult& result);

private:
  void finish(AutoRefPtr<BasicFileIO> const& file);

  unsigned m_fileLines = 0;
};

// Keeps this format in a static link (copier/formatlinks.cc calls every
// format's).
void forceLinkRec601MediaObj();
