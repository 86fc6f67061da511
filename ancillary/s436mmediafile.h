// The standalone SMPTE 436M data file as a movie (file type 22, "436"): a
// 146-byte big-endian header, then one fixed-size slot per frame, each slot
// a frame element (VBI lines or ANC packets) padded with zeros. The movie
// has one "video" track holding one clip of encoding "s436mVbi" or
// "s436mAnc".
//
// Header layout (offsets in bytes):
//   0 magic "Vexmar 436" (no terminator)   10 comment text, zero-terminated
//   128 header size (146)                  130 major version (1), 131 minor (0)
//   132 encoding code ("436V", "436A" or 0) 136 rate numerator, 138 denominator
//   140 frame size (8192)                  142 line mask (bit n: line n)
// Frame n lies at header size + n x frame size; a partial slot at the end
// does not count.
//
// A reader never writes its file. A file writer writes the header when its
// track is made, before its first sample and when it goes; a change of the
// frame size, rate or line mask marks the header for rewriting. A memory
// writer has no file and writes nothing.
//
// No lock: a reader's placements read each frame into a buffer of their
// own, so any number of readers may share an object; the callers of a
// writer serialise its changes.
#pragma once

#include <memory>
#include <vector>

#include "codecs/common/mxf436m.h"
#include "ancillary/rawmediafile.h"
#include "mediaagent.h"
#include "media/mediacoreerror.h"
#include "mediaproperty.h"

class S436mMediaObj;
class S436mMediaTrackDesc;
class S436mMediaClipDesc;

// The "S436M" error subsystem: the media core's texts.
extern MediaCoreOpSubsystem s436mOpSubsystem;

namespace S436m {

// The 146-byte header record as it lies on disk. Accessors take and give
// native values; the record holds them big-endian.
struct S436mFileHeader_t {
  unsigned char magic[10];
  char comment[118];
  unsigned char headerSizeBytes[2];
  unsigned char versionMajorByte;
  unsigned char versionMinorByte;
  unsigned char fourccBytes[4];
  unsigned char vrateNumBytes[2];
  unsigned char vrateDenomBytes[2];
  unsigned char maxFrameSizeBytes[2];
  unsigned char lineMaskBytes[4];

  // Version 1.0, no encoding, rate 0/1, frame size 8192, no lines, header
  // size 146 and the comment of the name "unknown".
  S436mFileHeader_t();

  static constexpr unsigned size() { return 146; }

  unsigned short headerSize() const { return ByteBuffer::decodeUint16(headerSizeBytes); }
  void headerSize(unsigned short n) { ByteBuffer::encode(n, headerSizeBytes); }
  unsigned char versionMajor() const { return versionMajorByte; }
  unsigned fourcc() const { return ByteBuffer::decodeUint32(fourccBytes); }
  void fourcc(unsigned code) { S377m_ex::ArrayOf<unsigned char>::encode(code, fourccBytes); }
  unsigned short vrate_num() const { return ByteBuffer::decodeUint16(vrateNumBytes); }
  void vrate_num(unsigned short n) { ByteBuffer::encode(n, vrateNumBytes); }
  unsigned short vrate_denom() const { return ByteBuffer::decodeUint16(vrateDenomBytes); }
  void vrate_denom(unsigned short n) { ByteBuffer::encode(n, vrateDenomBytes); }
  unsigned short maxFrameSize() const { return ByteBuffer::decodeUint16(maxFrameSizeBytes); }
  void maxFrameSize(unsigned short n) { ByteBuffer::encode(n, maxFrameSizeBytes); }
  unsigned lineMask() const { return ByteBuffer::decodeUint32(lineMaskBytes); }
  void lineMask(unsigned mask) { S377m_ex::ArrayOf<unsigned char>::encode(mask, lineMaskBytes); }

  // The number of bits set in the line mask.
  unsigned getNumLines() const;
  // The magic, major version 1, a header size of at least 146 and a frame
  // size of at least 2 (a slot must hold the line count; a frame size of 0
  // would leave nothing to count frames by).
  bool isValid() const;
  // Writes the magic and the comment: a line feed, "<name>, <n> line[s],
  // mask=0x<mask>", line feed, form feed, line feed, then zeros to 128.
  void formComment(char const* name);
};

static_assert(sizeof(S436mFileHeader_t) == S436mFileHeader_t::size() && alignof(S436mFileHeader_t) == 1);

// A header record of its own (on the heap) with the operations of the
// media object on it.
class S436mFileHeader {
public:
  explicit S436mFileHeader(MediaVideoRate rate);
  S436mFileHeader(MediaVideoRate rate, FrameElementHeader const& element);
  // A copy of the 146 bytes at raw (a new record when null) whose rate
  // fields and comment are then rewritten in their usual form.
  explicit S436mFileHeader(S436mFileHeader_t const* raw);
  S436mFileHeader(S436mFileHeader const& other);
  S436mFileHeader& operator=(S436mFileHeader const&) = delete;
  ~S436mFileHeader();

  S436mFileHeader_t* hdr() { return m_hdr.get(); }
  S436mFileHeader_t const* hdr() const { return m_hdr.get(); }
  S436mFileHeader_t* operator->() { return m_hdr.get(); }
  S436mFileHeader_t const* operator->() const { return m_hdr.get(); }
  bool isValid() const { return m_hdr->isValid(); }

  // Denominator 0 gives no rate; otherwise the rate nearest the fraction.
  MediaVideoRate getVideoRate() const;
  // The rate fields by the rate table, then the comment.
  void setVideoRate(MediaVideoRate rate);
  // "436V" gives "s436mVbi", "436A" "s436mAnc", any other code none.
  MediaEncodingType getEncoding() const;
  // None, "s436mVbi" or "s436mAnc"; another encoding is refused (false).
  bool setEncoding(MediaEncodingType encoding);
  void setMaxFrameSize(unsigned short size) { m_hdr->maxFrameSize(size); }
  unsigned getLineMask() const { return m_hdr->lineMask(); }
  // Stores the mask and rewrites the comment; true.
  bool setLineMask(unsigned mask);
  unsigned getNumLines() const { return m_hdr->getNumLines(); }
  bool hasLine(unsigned n) const { return n < 32 && (getLineMask() >> n & 1u) != 0; }
  // header size + n x frame size.
  unsigned long long frameOffset(unsigned long long n) const;
  // The comment for the name of the header's rate.
  void formComment();

private:
  std::unique_ptr<S436mFileHeader_t> m_hdr;
  FrameElementHeader m_element;
};

}  // namespace S436m

// The track's one property, "vbiMask": the line mask of the file. Setting
// it sets the object's line mask.
class S436mMediaProperties : public MediaPropertySingle {
public:
  explicit S436mMediaProperties(S436mMediaObj& obj);
  ~S436mMediaProperties() override;
  using MediaPropertySingle::get;

  // 1 once the mask is not 0, else 0.
  unsigned getPropertyCount() const override { return m_vbiMask.value() != 0 ? 1 : 0; }
  // "vbiMask" sets the object's line mask and the value; any other
  // property is refused (error, code 2).
  OpResult set(MediaProperty const& property) override;
  // The value alone, for a mask the object already holds.
  void setValue(unsigned mask) { m_vbiMask.set(mask); }
  unsigned value() const { return m_vbiMask.value(); }

private:
  MediaPropertyList::VbiMaskProp m_vbiMask;
  S436mMediaObj& m_obj;
};

// The clip's lookup: slot n at header size + n x frame size. A reader's
// lookup reads each frame it places and reports the bytes its line elements
// use; a writer's lookup has the header written before its first sample
// and places every sample as one whole slot.
class S436mMediaLookup : public PrivFixedMediaLookup<S436mMediaClipDesc> {
public:
  S436mMediaLookup(S436mMediaClipDesc& clip, MediaOffsetSummary const& summary);
  ~S436mMediaLookup() override;

  // A reader's file: kept for the placements, which read each frame.
  void init(AutoRefPtr<BasicFileIO> const& file);
  // The slot of the sample; for a reader, "s436mVbi" gives two chunks (the
  // bytes the line elements use, then the rest of the slot; one chunk when
  // they use all of it) and any other encoding one chunk of the used
  // bytes. A slot of another size than the frame size: error, code 1, and
  // true with the slot; no file: error, code 1, and false.
  bool getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, OpResult& result) const override;
  bool addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) override;

  // The bytes of the frame element at frame (len bytes) that its line
  // count and the line elements that fit use, counted from the frame's
  // start; never more than len.
  static unsigned usedBytes(unsigned char* frame, unsigned len);

private:
  S436mMediaClipDesc& m_clip;
  AutoRefPtr<BasicFileIO> m_file;
  bool m_headerRequested = false;
};

class S436mMediaClipDesc : public RawEssenceClipDesc<S436mMediaObj, S436mMediaTrackDesc, S436mMediaLookup> {
public:
  // A memory writer's clip: an empty lookup at base 146.
  explicit S436mMediaClipDesc(S436mMediaTrackDesc& track);
  // A reader's or file writer's clip over summary.
  S436mMediaClipDesc(S436mMediaTrackDesc& track, MediaOffsetSummary const& summary);
  ~S436mMediaClipDesc() override;

  // Error, code 1, on a track that is not video or for parameters
  // checkParam refuses.
  OpResult setParam(MediaClipParam const& param) override;
  // Zero slots (line count 0) for the whole frames of the duration.
  bool fillBlack(MediaSampleBuf& buffer, FixedPoint<16u> first, FixedPoint<16u> duration, bool flag) const override;

  static bool initVideo(MediaClipParam& param, MediaEncodingType encoding, MediaVideoRate rate);
  // No audio: a failed consistency check and false.
  static bool initAudio(MediaClipParam& param, MediaEncodingType encoding, MediaVideoRate rate, unsigned sampleRate,
                        unsigned bits, unsigned channels);
  // Ticks, video, and "pal" at 25 or "ntsc" within 0.01 of 29.97; other
  // rates as they come.
  static bool checkParam(MediaClipParam const& param);

  // The lookup's sample size becomes the header's frame size.
  void configNewSize(S436mMediaTrackDesc const& track);
  // The clip's and its edit's length become n.
  void update(unsigned long long n);
  MediaOffsetSummary summary() const;
  unsigned fixedSize() const { return summary().sampleSize; }
  S436mMediaLookup* lookup() { return getNativeLookup(); }
};

class S436mMediaTrackDesc : public RawEssenceTrackDesc<S436mMediaObj, S436mMediaTrackDesc, S436mMediaClipDesc> {
public:
  // A memory writer's track.
  explicit S436mMediaTrackDesc(S436mMediaObj& obj);
  // A reader's or file writer's track over summary.
  S436mMediaTrackDesc(S436mMediaObj& obj, MediaOffsetSummary const& summary);
  ~S436mMediaTrackDesc() override;

  // Only while the movie is writable (else W 5) and its file holds no
  // frames (else W 1); a frame size outside 2 to 65535 bytes is refused
  // (W 1), since the header has 16 bits for it and a slot must hold the
  // line count.
  MediaClipDesc* createClip(MediaClipParam const& param, OpResult& result) override;
  // A clip like source: "embedded" only (W 17), its "vbiMask" and the
  // ancillary layout of the clip behind it taken over.
  MediaClipDesc* createClip(MediaClipDesc const& source, MediaContainment containment, OpResult& result) override;
  MediaPropertyList const* getProperties() const override { return &m_props; }

  bool setVideoRate(MediaVideoRate rate, MediaDataType type);
  void configNewSize() { m_clip.configNewSize(*this); }
  // The track's length from the clip's, in the movie's time scale.
  void update();
  // True the first time only.
  bool create();
  S436mMediaClipDesc& getS436mClip() { return m_clip; }
  S436mMediaProperties& properties() { return m_props; }

private:
  friend RawEssenceTrackDesc<S436mMediaObj, S436mMediaTrackDesc, S436mMediaClipDesc>;
  void setUp(MediaClipParam const& param);

  S436mMediaClipDesc m_clip;
  S436mMediaProperties m_props;
  bool m_created;
};

class S436mMediaObj : public RawMediaObj<S436mMediaTrackDesc, fileType436> {
public:
  struct OpenAsReader {};
  struct OpenAsWriter {};

  S436mMediaObj(AutoRefPtr<BasicFileIO> file, S436m::S436mFileHeader const& header, OpenAsReader);
  S436mMediaObj(AutoRefPtr<BasicFileIO> file, OpenAsWriter);
  explicit S436mMediaObj(OpenAsWriter);
  ~S436mMediaObj() override;

  MediaTrackDesc* createTrack(MediaClipParam const& param, OpResult& result) override;
  // Video: "436" and "mxf"; other data nothing.
  void getAllowedFileTypes(MediaDataType type, std::vector<MediaFileType>& types) const override;
  // Not supported: a failed consistency check and false.
  virtual bool seek(unsigned);

  // Writes the header when it changed since it was last written (never for
  // a reader); close: the file is closed after.
  void writeHeader(bool close);
  // Only for a writable movie: the mask, the comment and the frame size.
  bool setLineMask(unsigned mask);
  unsigned getLineMask() const { return m_header.getLineMask(); }
  // The low 16 bits of size (createClip refuses larger sizes); true.
  bool setMaxFrameSize(unsigned size);
  bool setVideoRate(MediaVideoRate rate);
  // The file holds nothing beyond its header.
  bool isEmpty() const { return m_size <= m_header->headerSize(); }
  S436m::S436mFileHeader& fileHdr() { return m_header; }
  S436m::S436mFileHeader const& fileHdr() const { return m_header; }
  S436mMediaTrackDesc* getS436mTrack() { return m_track.get(); }
  // A writer's samples now reach end.
  void noteWritten(unsigned long long end) {
    if (end > m_size) m_size = end;
  }

  static MediaObj* openReader(AutoRefPtr<BasicFileIO> file, OpResult& result);
  static MediaObj* openFileWriter(char const* path, OpResult& result, MediaContainment containment,
                                  MediaFileType type, bool create, BasicIOTypes::SizeAdvice advice,
                                  char const* style);
  static MediaObj* openMemWriter(MediaFileType type, OpResult& result);

private:
  AutoRefPtr<BasicFileIO> m_file;
  S436m::S436mFileHeader m_header;
  bool m_readOnly;
  bool m_headerWritten;
  // A writer taken up over a file that already held frames: its bytes are
  // another recording's, so nothing of it is rewritten.
  bool m_keepsFile = false;
};

// Keeps this format in a static link (copier/formatlinks.cc calls every
// format's).
void forceLink436mMediaObj();
