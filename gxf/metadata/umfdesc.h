// The fixed-layout sections of a UMF payload and the small values they
// share: the track number by which every UMF section names a track, the
// material, track and media descriptions, the index that says where the
// XML description lies, the filler and the user-data key word.
//
// Every number here is least significant byte first. Each description
// decodes from and encodes into a GxfBuffer; a decoder is given the bytes
// the caller still counts as its own and also checks what the buffer holds,
// so a length field in the file can never make it read past the bytes held.
#pragma once

#include <cstdint>

#include "foundation/formatstr.h"
#include "foundation/opresult.h"
#include "gxf/packets/gxftimecode.h"
#include "gxf/packets/gxftypes.h"

namespace GxfTypes {

class GxfBuffer;

// The UMF track-number character: '0'..'9' for 0 to 9, 'A' on for 10 on.
using TrackNumberEncoding = uint32_t;

// The "unknown" aspect ratio of the XML description and the map's tracks.
constexpr AspectRatio gxfAspectUnknown = static_cast<AspectRatio>(2);

// A track as the UMF names it: its type letter and its index among the
// tracks of that letter. Two bytes on the wire: number, then letter.
class UmfTrackNum {
public:
  static constexpr unsigned kSize = 2;

  UmfTrackNum() = default;
  UmfTrackNum(TrackTypeEncoding type, TrackNumberEncoding number) : type_(type), number_(number) {}
  static void copy(UmfTrackNum& to, UmfTrackNum const& from) { to = from; }

  bool operator==(UmfTrackNum const& o) const { return type_ == o.type_ && number_ == o.number_; }
  TrackTypeEncoding getTrackType() const { return type_; }
  TrackNumberEncoding getTrackNumber() const { return number_; }

  // Error 9 when fewer than 2 bytes are held.
  OpResult decode(GxfBuffer& in);
  // Error 12 when fewer than 2 bytes are free.
  OpResult encode(GxfBuffer& out) const;
  // "<type name><number character>".
  FormatStr toString() const;

  static TrackNumberEncoding umfTrackNumToTrackNumEncoding(unsigned char n) {
    return n < 10 ? '0' + n : n + 55u;
  }

private:
  TrackTypeEncoding type_ = encodingNone;
  TrackNumberEncoding number_ = 0;
};

// The index a number character stands for: 0-9, then A-V as 10-31; all
// ones for any other character.
unsigned trackNumberOf(TrackNumberEncoding c);

namespace UmfParts {

// The key word of a user-data record: the kind in bits 16-31 (0x7 a key,
// 0x8 a value) and the key id in bits 0-15.
class GxfKey {
public:
  enum Type : uint32_t { keyKind = 0, valueKind = 1 };

  GxfKey() = default;
  GxfKey(Type kind, unsigned short id) : raw_((kind == keyKind ? umfKey : umfValue) + id) {}
  explicit GxfKey(unsigned raw) : raw_(raw) {}
  bool operator==(GxfKey const& o) const { return raw_ == o.raw_; }
  unsigned get() const { return raw_; }
  unsigned getType() const {
    unsigned t = raw_ & 0xFFFF0000u;
    return t == umfKey || t == umfValue ? t : 0;
  }
  bool isKeyValuePair() const { return getType() != 0; }
  bool isKey() const { return getType() == umfKey; }
  bool isValue() const { return getType() == umfValue; }
  unsigned short getId() const { return static_cast<unsigned short>(raw_ & 0xFFFF); }
  // "0x%x type=%s".
  FormatStr toString() const;

private:
  uint32_t raw_ = 0;
};

// The material description: lengths, marks and their timecodes, times,
// track counts and attribute bits; 56 bytes.
class MaterialDesc {
public:
  static constexpr unsigned kSize = 56;

  // A GXF time, 100 ns units since 1601. With the flag set it stands on
  // the wire low half first (every reset sets it).
  class Timestamp {
  public:
    Timestamp() = default;
    void reset() {
      value_ = 0;
      lowFirst_ = true;
    }
    void decode(GxfBuffer& in);
    bool encode(GxfBuffer& out) const;
    bool operator==(Timestamp const& o) const { return value_ == o.value_; }
    long long get() const { return value_; }
    void set(long long v) { value_ = v; }
    bool isLowFirst() const { return lowFirst_; }
    void setLowFirst(bool v) { lowFirst_ = v; }

  private:
    int64_t value_ = 0;
    bool lowFirst_ = true;
  };

  MaterialDesc() { reset(); }
  void reset();
  OpResult decode(GxfBuffer& in, unsigned avail);
  OpResult encode(GxfBuffer& out) const;
  bool isEqual(MaterialDesc const& o) const;
  bool isValid() const { return valid_; }
  long long getModTime() const { return modTime_.get(); }
  long long getCreateTime() const { return createTime_.get(); }
  unsigned getMarkIn() const { return markIn_; }
  unsigned getMarkOut() const { return markOut_; }
  void setMarkIn(unsigned v) { markIn_ = v; }
  void setMarkOut(unsigned v) { markOut_ = v; }
  unsigned getAttributes() const { return attr_; }
  unsigned getLenMax() const { return lenMax_; }
  unsigned getLenMin() const { return lenMin_; }
  Timecode const& getTcMarkIn() const { return tcMarkIn_; }
  Timecode const& getTcMarkOut() const { return tcMarkOut_; }
  unsigned short getNumAudio() const { return nAudio_; }
  unsigned short getNumTimecode() const { return nTc_; }
  unsigned short getNumMpeg() const { return nMpeg_; }
  AutoPtr<char> toString() const;
  FormatStr& toString(unsigned indent, FormatStr& out) const;

private:
  uint32_t attr_;
  uint32_t lenMax_;
  uint32_t lenMin_;
  uint32_t markIn_;
  uint32_t markOut_;
  Timecode tcMarkIn_;
  Timecode tcMarkOut_;
  Timestamp modTime_;
  Timestamp createTime_;
  uint16_t rsv44_;
  uint16_t rsv46_;
  uint16_t nAudio_;
  uint16_t nTc_;
  uint16_t rsv52_;
  uint16_t nMpeg_;
  bool valid_;
};

// The names of the material attribute bits, "0x%x" then ",name" per set bit.
void attrBitsToString(FormatStr& out, unsigned attr);

// One track of the UMF: number character, type letter, segment count; 4
// bytes.
class TrackDesc {
public:
  static constexpr unsigned kSize = 4;

  TrackDesc() = default;
  OpResult decode(GxfBuffer& in, unsigned avail);
  OpResult encode(GxfBuffer& out) const;
  bool isEqual(TrackDesc const& o) const {
    return number_ == o.number_ && type_ == o.type_ && segments_ == o.segments_;
  }
  unsigned short getNumSegments() const { return segments_; }
  UmfTrackNum getTrackNum() const { return UmfTrackNum(type_, number_); }
  bool isValid() const { return valid_; }
  AutoPtr<char> toString() const;
  FormatStr& toString(unsigned indent, FormatStr& out) const;

private:
  TrackNumberEncoding number_ = 0;
  TrackTypeEncoding type_ = encodingNone;
  uint16_t segments_ = 0;
  bool valid_ = false;
};

// One track segment: marks, file name, media type, rate and a 32-byte
// format specification read by media type; 160 bytes.
class MediaDesc {
public:
  static constexpr unsigned kSize = 160;
  static constexpr unsigned kNameSize = 88;

  using ColorSampling = UmfColorSampling;
  using GopStructure = UmfGopStructure;
  using FrameFieldStructure = UmfFrameFieldStructure;
  using MpegType = UmfMpegType;
  using Aspect = UmfAspect;
  using TimecodeType = UmfTimecodeType;

  struct AnyAudio {
    double levelBegin;
    double levelEnd;
    uint32_t rampUp;
    uint32_t rampDown;
    bool isEqual(AnyAudio const& o) const {
      return levelBegin == o.levelBegin && levelEnd == o.levelEnd && rampUp == o.rampUp &&
             rampDown == o.rampDown;
    }
    void toString(FormatStr& out) const;
  };
  struct AnyVideo {
    Aspect aspect;
    uint8_t afd;
    bool isEqual(AnyVideo const& o) const { return aspect == o.aspect && afd == o.afd; }
    void toString(FormatStr& out) const;
  };
  struct MpegVideo : AnyVideo {
    ColorSampling colorSampling;
    GopStructure gop;
    FrameFieldStructure structure;
    uint32_t iPics;
    uint32_t pPics;
    uint32_t bPics;
    MpegType mpegType;
    bool isEqual(MpegVideo const& o) const;
    // 16x9 only for exactly 0x80, else 4x3.
    void setAspect(unsigned char v) { aspect = v == umfAspect16x9 ? umfAspect16x9 : umfAspect4x3; }
    void setAspect(AspectRatio a) { aspect = a == gxfAspect16x9 ? umfAspect16x9 : umfAspect4x3; }
    void toString(FormatStr& out) const;
  };
  struct DvVideo : AnyVideo {
    bool dvFlag;
    bool isEqual(DvVideo const& o) const { return AnyVideo::isEqual(o) && dvFlag == o.dvFlag; }
    void setAspect(unsigned char v) { aspect = v == umfAspect16x9 ? umfAspect16x9 : umfAspect4x3; }
    void setAspect(AspectRatio a) { aspect = a == gxfAspect16x9 ? umfAspect16x9 : umfAspect4x3; }
  };
  struct AvcIntraVideo : AnyVideo {
    void setAspect(unsigned char) { aspect = umfAspect16x9; }
    void setAspect(AspectRatio a) {
      if (a == gxfAspect16x9) aspect = umfAspect16x9;
    }
  };
  // The format specification: one view per media type over one store.
  union Specification {
    AnyAudio audio;
    TimecodeType timecode;
    AnyVideo video;
    MpegVideo mpeg;
    DvVideo dv;
    AvcIntraVideo avci;
    unsigned char raw[40];

    bool isEqual(Specification const& o, MediaType type) const;
    // The active format code when present (bit 7), else 0.
    unsigned char getAfdByte() const { return video.afd & 0x80 ? video.afd & 0x0F : 0; }
    void setAfdByte(unsigned char v) { video.afd = static_cast<uint8_t>(0x80 | (v & 0x0F)); }
  };

  MediaDesc();
  MediaDesc& operator=(MediaDesc const&) = default;
  MediaDesc(MediaDesc const&) = default;
  // The fields of the description and of its media type's view.
  void copy(MediaDesc const& o);

  // Error 9 when avail or the bytes held are below 160.
  OpResult decode(GxfBuffer& in, unsigned avail);
  // Error 12 without room; error 13 for a media type without a layout.
  OpResult encode(GxfBuffer& out) const;
  bool isEqual(MediaDesc const& o) const;

  bool isValid() const { return valid_; }
  unsigned short getLength() const { return length_; }
  UmfTrackNum const& getTrackNum() const { return trackNum_; }
  TrackTypeEncoding getTrackType() const { return trackNum_.getTrackType(); }
  unsigned getMarkIn() const { return markIn_; }
  unsigned getMarkOut() const { return markOut_; }
  unsigned getSequence() const { return seq_; }
  unsigned getNumFields() const { return nFields_; }
  char const* getFileName() const { return name_; }
  MediaType getMediaType() const { return mediaType_; }
  unsigned getRate() const { return rate_; }
  unsigned getBits() const { return bits_; }
  Specification& getMediaSpec() { return spec_; }
  Specification const& getMediaSpec() const { return spec_; }

  // For descriptions made in memory (tests, writers).
  void setLength(unsigned short n) { length_ = n; }
  void setTrackNum(UmfTrackNum const& t) { trackNum_ = t; }
  void setMediaType(MediaType t) { mediaType_ = t; }
  void setName(char const* name);
  void setValid(bool v) { valid_ = v; }

  AutoPtr<char> toString() const;
  FormatStr& toString(unsigned indent, FormatStr& out) const;

private:
  bool valid_ = false;
  uint16_t length_ = 0;
  UmfTrackNum trackNum_;
  uint16_t seq_ = 0;
  uint16_t rsv6_ = 0;
  uint32_t nFields_ = 0;
  uint32_t rsv12_ = 0;
  uint32_t markIn_ = 0;
  uint32_t markOut_ = 0;
  char name_[kNameSize + 1] = {};
  MediaType mediaType_ = static_cast<MediaType>(0);
  uint32_t rate_ = 0;
  uint32_t bits_ = 0;
  uint32_t rsv124_ = 0;
  Specification spec_;
};

// Where the XML description lies: eight 16-bit fields, 16 bytes when
// present; field 2 is the XML offset, field 4 its length.
class UmfIndex {
public:
  static constexpr unsigned kSize = 16;

  UmfIndex() = default;
  // Error 9 when fewer than length bytes are held, error 10 when length is
  // not 16; nothing consumed either way.
  OpResult decode(GxfBuffer& in, unsigned length);
  OpResult encode(GxfBuffer& out) const;
  bool isEqual(UmfIndex const& o) const;
  unsigned size() const { return present_ ? kSize : 0; }
  bool isPresent() const { return present_; }
  unsigned short getXmlOffset() const { return fields_[2]; }
  unsigned short getXmlLength() const { return fields_[4]; }
  void setXmlOffset(unsigned short v) { fields_[2] = v; }
  void setXmlLength(unsigned short v) { fields_[4] = v; }
  void discard() { present_ = false; }
  void reset() { *this = UmfIndex(); }

private:
  uint16_t fields_[8] = {};
  bool present_ = false;
};

// Zero bytes that end a written payload.
class UmfFillerData {
public:
  void addFillBytes(unsigned n) { count_ += n; }
  void erase() { count_ = 0; }
  unsigned size() const { return count_; }
  // Error 12 beyond the room, 13 when the zeros are refused.
  OpResult encode(GxfBuffer& out) const;

private:
  uint32_t count_ = 0;
};

}  // namespace UmfParts
}  // namespace GxfTypes
