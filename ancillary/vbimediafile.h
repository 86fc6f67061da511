// VBI data files as movies (file type 21, "vbi"; encoding 11 "vbi"): a
// 136-byte header that starts with readable text, then one raw VBI frame
// (ancillary/vbiframeheader.h) per video frame, all of one size. The movie
// has one video track holding one clip whose fixed-size lookup places
// frame n at the header size + n x the frame size.
//
// The file header:
//   0     128  text: "Vexmar VBI", a newline, the comment line, zeros
//   128   2    header size, little-endian (136 when written here)
//   130   1    version, 1
//   131   1    1 (written, never tested)
//   132   4    video rate, little-endian
// The header record also covers the 9-byte frame header that follows it
// and 3 bytes more (148 bytes in all): read from a file that is the first
// frame's header, on a writer the template every frame is made by. Only
// the first header-size bytes are ever written.
//
// The track carries the VBI mask as its property "vbiMask": the frames'
// line mask shifted right by one (bit k stands for line k + 1).
// getVbiMask and setVbiMask read and set it on any VBI track.
//
// Ownership: the object owns its track, the track holds its clip and its
// property list by value, the clip owns its lookup. No lock: the fixed-size
// lookup places samples without one, so any number of readers may share an
// object; the callers of a writer serialise its changes.
#pragma once

#include <cstddef>
#include <vector>

#include "ancillary/rawmediafile.h"
#include "codecs/common/vbiframeheader.h"
#include "media/mediacoreerror.h"
#include "mediaproperty.h"

class VbiMediaObj;
class VbiMediaTrackDesc;
class VbiMediaClipDesc;

// The "VBI" error subsystem: the media core's texts.
extern MediaCoreOpSubsystem vbiOpSubsystem;

class VbiFileHeader {
public:
  static constexpr unsigned kTextBytes = 128;
  static constexpr unsigned kRecordBytes = 148;
  static constexpr char const kMagic[] = "Vexmar VBI";
  static constexpr unsigned kMagicBytes = sizeof kMagic - 1;

  // Tag of the constructor that takes the record from bytes read.
  struct Placement {};

  // Header size 136, version 1, the rate, the frame header of no lines,
  // luma only at 8 bits, and the comment.
  explicit VbiFileHeader(MediaVideoRate rate);
  // The same with a copy of frame as the frame header.
  VbiFileHeader(MediaVideoRate rate, VbiFrameHeader const& frame);
  // The rate and frame header of other, header size 136, version 1 and a
  // new comment.
  VbiFileHeader(VbiFileHeader const& other);
  VbiFileHeader& operator=(VbiFileHeader const& other) = default;
  // The record as the first size bytes of a file hold it: bytes past size
  // (or past 148) are zero, nothing past size is read, nothing is checked.
  VbiFileHeader(Placement, unsigned char const* bytes, std::size_t size);

  // The magic, version 1, a header size of at least 136 and a valid frame
  // header.
  bool isValid() const;
  // The header size + n x the frame size.
  unsigned long long frameOffset(unsigned long long n) const;
  // Bytes 10 to 127 cleared, then the comment (with its zero) from 0:
  // magic, newline, "<rate>, <n> lines, mask=0x<mask>, bits/channel=<depth>",
  // newline, form feed, newline.
  void initComment();
  // Stores the rate and makes the comment again; true.
  bool setVideoRate(MediaVideoRate rate);
  // The frame header's lines (unshifted); false when it refuses them,
  // else the comment is made again.
  bool setLines(unsigned lineMask);
  static unsigned getCompiledHeaderSize() { return kCompiledHeaderSize; }

  unsigned getHeaderSize() const;
  unsigned getVersion() const { return m_head[kVersionAt]; }
  MediaVideoRate getVideoRate() const;
  // The frame header's frame size.
  unsigned getFrameSize() const { return m_frame.getSize(); }
  VbiFrameHeader const& getFrameHdr() const { return m_frame; }
  VbiFrameHeader& getFrameHdr() { return m_frame; }
  // The 128-byte text, not necessarily ending in a zero.
  unsigned char const* text() const { return m_head; }
  // The record's bytes in file order.
  void toBytes(unsigned char (&out)[kRecordBytes]) const;
  // The first n bytes (at most 148) of other's record over this one's.
  void copyHead(VbiFileHeader const& other, std::size_t n);

private:
  static constexpr unsigned kCompiledHeaderSize = 136;
  static constexpr unsigned kHeaderSizeAt = 128;
  static constexpr unsigned kVersionAt = 130;
  static constexpr unsigned kByte131At = 131;
  static constexpr unsigned kRateAt = 132;
  static constexpr unsigned kTailBytes = kRecordBytes - kCompiledHeaderSize - VbiFrameHeader::kMaxHeaderBytes;

  void setUp(MediaVideoRate rate);
  void fromBytes(unsigned char const* bytes, std::size_t size);

  unsigned char m_head[kCompiledHeaderSize];
  VbiFrameHeader m_frame;
  unsigned char m_tail[kTailBytes];
};

// The track's one property, "vbiMask". Setting it sets the mask of the
// object's frame template (on a writer) and stores the value; it counts as
// present only while it is not 0.
class VbiMediaProperties : public MediaPropertySingle {
public:
  explicit VbiMediaProperties(VbiMediaObj& obj);
  ~VbiMediaProperties() override;

  unsigned getPropertyCount() const override;
  // "vbiMask": the object's setMask (its answer is not used), then the
  // value is stored; success. Any other name: W 2.
  OpResult set(MediaProperty const& property) override;
  unsigned mask() const { return m_mask.value(); }

private:
  MediaPropertyList::VbiMaskProp m_mask;
  VbiMediaObj& m_obj;
};

class VbiMediaClipDesc : public RawMediaClipDesc<VbiMediaObj, VbiMediaTrackDesc, VbiMediaClipDesc> {
public:
  // A writer's clip, not yet claimed, over an empty file after the header.
  explicit VbiMediaClipDesc(VbiMediaTrackDesc& track);
  // A clip over summary; claimed when the summary counts frames.
  VbiMediaClipDesc(VbiMediaTrackDesc& track, MediaOffsetSummary const& summary);
  ~VbiMediaClipDesc() override;

  // W 1 on an audio track or for parameters checkParam refuses; then the
  // framework's set-up (its failure passed on), one sample at least and the
  // frame size of the object's template.
  OpResult setParam(MediaClipParam const& param) override;
  // Black frames of the object's template for the duration.
  bool fillBlack(MediaSampleBuf& buffer, FixedPoint<16u> first, FixedPoint<16u> duration, bool flag) const override;

  static bool initVideo(MediaClipParam& param, MediaEncodingType encoding, MediaVideoRate rate);
  // Video; 25 Hz only as 25 and 29.97 Hz only as 29.97 (2997/100 or
  // 30000/1001, rounded to hundredths); other rates pass.
  static bool checkParam(MediaClipParam const& param);

  // The frame size of the object's template; the lookup starts over after
  // the header with no frames (it finds those of a file when a read passes
  // its end) and the bit rate follows.
  void configNewSize(VbiMediaTrackDesc& track);
};

class VbiMediaTrackDesc : public RawEssenceTrackDesc<VbiMediaObj, VbiMediaTrackDesc, VbiMediaClipDesc> {
public:
  // A memory writer's track.
  explicit VbiMediaTrackDesc(VbiMediaObj& obj);
  // The track over summary (a reader's file, or a file writer's empty one).
  VbiMediaTrackDesc(VbiMediaObj& obj, MediaOffsetSummary const& summary);
  ~VbiMediaTrackDesc() override;

  // W 5 when the movie is not writable, W 1 when the file holds frames,
  // else the clip's setParam decides.
  MediaClipDesc* createClip(MediaClipParam const& param, OpResult& result) override;
  // Takes the source's VBI mask when it has one, then the framework's copy.
  MediaClipDesc* createClip(MediaClipDesc const& source, MediaContainment containment, OpResult& result) override;
  MediaPropertyList const* getProperties() const override { return &m_props; }

  // The clip's default parameters for the track's rate.
  void init();
  bool setVideoRate(MediaVideoRate rate, MediaDataType type);
  // The track's length from the clip's.
  void update();
  void configNewSize() { m_clip.configNewSize(*this); }
  // Claims the track: true the first time only.
  bool create() { return m_created.first(); }
  VbiMediaClipDesc& getVbiClip() { return m_clip; }
  VbiMediaProperties& getVbiProperties() { return m_props; }

private:
  friend RawEssenceTrackDesc<VbiMediaObj, VbiMediaTrackDesc, VbiMediaClipDesc>;

  VbiMediaClipDesc m_clip;
  VbiMediaProperties m_props;
  CodecMediaUtil::OnceFlag m_created;
};

class VbiMediaObj : public RawMediaObj<VbiMediaTrackDesc, fileTypeVbi> {
public:
  struct OpenAsReader {};
  struct OpenAsWriter {};

  explicit VbiMediaObj(OpenAsWriter);
  VbiMediaObj(AutoRefPtr<BasicFileIO> file, OpenAsWriter);
  // A reader of file with the header read (or made for it: then its
  // comment names no mask and commentFromFile is false).
  VbiMediaObj(AutoRefPtr<BasicFileIO> file, VbiFileHeader const& header, OpenAsReader, bool commentFromFile = true);
  // Writes the header when it changed since it was last written.
  ~VbiMediaObj() override;

  using MediaObj::createTrack;
  MediaTrackDesc* createTrack(MediaClipParam const& param, OpResult& result) override;
  // The framework's end of a morph, then the header when it changed.
  void endMorph() override;
  virtual unsigned seek(unsigned) { return 0; }

  // The frame template's lines (unshifted) on a writable movie; false,
  // nothing changed, otherwise or for a mask of 2^24 or more.
  bool setMask(unsigned lineMask);
  bool setVideoRate(MediaVideoRate rate);
  // Whole frames between the header and the end offset.
  unsigned long long sizeInFrames() const;
  // The header's first header-size bytes to media file 0 when they changed
  // since last written: true when the header on disk is current; false for
  // a reader, without a writable file or when the write falls short.
  bool writeHeader(bool close) const;
  VbiFrameHeader const& getFrameHdr() const { return m_header.getFrameHdr(); }
  VbiFileHeader const& getFileHdr() const { return m_header; }
  VbiMediaTrackDesc* getVbiTrack() { return m_track.get(); }

  static MediaObj* openReader(AutoRefPtr<BasicFileIO> file, OpResult& result);
  static MediaObj* openFileWriter(char const* path, OpResult& result, MediaContainment containment,
                                  MediaFileType type, bool create, BasicIOTypes::SizeAdvice advice,
                                  char const* style);
  static MediaObj* openMemWriter(MediaFileType type, OpResult& result);

  // The VBI mask a file's header gives: the frame header's line mask
  // shifted right by one, unless the comment names a mask after a
  // one-digit line count. Only the 128 bytes of text are looked at.
  static unsigned maskFromHeader(VbiFileHeader const& header);

private:
  VbiFileHeader m_header;
  unsigned long long m_endOffset = 0;
  bool m_readOnly = false;
  mutable bool m_headerWritten = false;
};

// The track's "vbiMask" (0 when it has none); true.
bool getVbiMask(MediaTrackDesc const& track, unsigned& mask);
// Sets the track's "vbiMask"; whether the track took it.
bool setVbiMask(MediaTrackDesc& track, unsigned mask);

// Keeps this format in a static link (copier/formatlinks.cc calls every
// format's).
void forceLinkVbiMediaObj();
