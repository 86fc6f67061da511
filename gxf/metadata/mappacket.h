// The map packet (type 0xBC): the material's field range and marks as
// tags, then one description per track (media type, number, tags), then
// any bytes that follow, kept as read. Most significant byte first.
//
// Payload: 2 preamble bytes, material-data length M and M bytes of tags,
// track section length T and T bytes of track descriptions (each: type
// byte, number byte, tag length D and D bytes of tags), then the tail.
//
// The meanings drawn from a track's tags (rates, lines, aspect ratio, bit
// rate, and the DV, AVC-Intra, ancillary and MPEG auxiliary information)
// are in mapaux.cc.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/autorefptr.h"
#include "foundation/fixedminvector.h"
#include "gxf/metadata/maptags.h"
#include "gxf/metadata/umfdesc.h"
#include "gxf/metadata/umfuserdata.h"
#include "gxf/packets/gxfpacket.h"
#include "gxf/packets/gxftimecode.h"

namespace GxfTypes {

// Splits a map packet into parts held by value: the preamble, the material tags, the track list
// and a tail that is carried without being interpreted. MapPacket forwards the field bounds to the
// material data, while Tracks owns the Track objects and keeps one striped timecode beside them.
// Each Track holds its own tag set plus the MPEG auxiliary text object. The DV, AVC-Intra and
// ancillary classes are small readers over a copy of eight auxiliary bytes, so they hold no link
// back to a tag. The material, track list and track sections each store the length of their
// contents and add their own header bytes when asked for a coded length.
class MapPacket : public Packet {
public:
  // Holds plain field numbers, all zero until filled in; zero is therefore also what an untouched
  // Bounds reports.
  struct Bounds {
    uint32_t firstField = 0;
    uint32_t lastField = 0;
    uint32_t markIn = 0;
    uint32_t markOut = 0;
  };

  class Preamble {
  public:
    explicit Preamble(bool valid) { reset(valid); }
    void reset(bool valid) {
      // The low five bits are the version, so the valid start value 0xE0 gives version 0 and the
      // invalid 0xFF gives 31.
      byte0_ = valid ? 0xE0 : 0xFF;
      byte1_ = 0;
      valid_ = valid;
    }
    OpResult decode(GxfBuffer& in, unsigned size);
    OpResult encode(GxfBuffer& out) const;
    void copy(Preamble const& o) { *this = o; }
    // Compares the first byte alone; byte1_ and the valid flag play no part.
    bool isEqual(Preamble const& o) const { return byte0_ == o.byte0_; }
    unsigned getVersion() const { return byte0_ & 0x1F; }
    FormatStr& toString(unsigned indent, FormatStr& out) const;

  private:
    uint32_t byte0_;
    uint8_t byte1_;
    bool valid_;
  };

  class MaterialData : public TagSet<MapTagType, 8u> {
  public:
    explicit MaterialData(bool valid) : TagSet(valid) {}
    void reset(bool valid) {
      // The base class knows nothing of length_, so it is cleared here along with the tags;
      // getCodedLength then gives 2, the bare length field.
      length_ = 0;
      TagSet::reset(valid);
    }
    OpResult decode(GxfBuffer& in, unsigned size) override;
    OpResult encode(GxfBuffer& out) const;
    void copy(MaterialData const& o);
    // length_ leaves out its own two bytes, so they are added here: 30 bytes of tags take 32 in
    // the packet.
    unsigned getCodedLength() const { return length_ + 2u; }
    unsigned getFirstField() const;
    Bounds getBounds() const;
    bool setBounds(Bounds& b);

  private:
    uint16_t length_ = 0;
  };

  // The MPEG (or AVC) auxiliary text of a track, "key value" lines.
  class MpegAuxInfo {
  public:
    enum AspectRatio : int32_t { aspect4x3 = 0, aspect16x9 = 1 };

    MpegAuxInfo() = default;
    MpegAuxInfo(MpegAuxInfo const&) = default;
    MpegAuxInfo& operator=(MpegAuxInfo const&) = default;
    void init(char const* text);
    bool isValid() const { return valid_; }
    std::string const& getRawStr() const { return raw_; }
    int getAspectRatio() const { return ar_; }
    SequenceCodingType getSequenceCoding() const {
      // Either count being nonzero is enough for 1: no P pictures and 2 B pictures still give 1.
      // Only when both are zero is the result 0.
      return static_cast<SequenceCodingType>(bpiop_ != 0 || ppi_ != 0 ? 1 : 0);
    }
    // Rewrites the value of the text's "ar" line.
    OpResult setAspectRatio(AspectRatio ar);
    double getBitRate() const { return br_; }
    // The "Ppi" (P pictures) and "Bpiop" (B pictures) counts.
    int getPPictures() const { return ppi_; }
    int getBPictures() const { return bpiop_; }
    int getVersion() const { return ver_; }
    int getCf() const { return cf_; }
    int getLines() const { return lines_; }
    int getPixels() const { return pixels_; }

  private:
    std::string raw_;
    // Until init has run this is false and the numbers are 0. Since an ar_ of 0 equals aspect4x3,
    // check isValid before trusting the ratio.
    bool valid_ = false;
    int32_t ver_ = 0;
    double br_ = 0;
    int32_t ipg_ = 0, ppi_ = 0, bpiop_ = 0, pix_ = 0, cf_ = 0, cg_ = 0, sl_ = 0;
    int32_t lines_ = 0;
    int32_t pixels_ = 0;
    int32_t f1_ = 0, cbpg_ = 0, ar_ = 0;
  };

  // Works on its own copy of the auxiliary bytes. After setAspectRatio the caller has to fetch the
  // result with getAuxInfo and store it, or the track's tag stays unchanged.
  class DvAuxInfo {
  public:
    enum AspectRatio : int32_t { aspect4x3 = 0, aspect16x9 = 1 };
    DvAuxInfo(TrackMediaType type, AuxInfo aux) : aux_(aux), type_(type) {}
    // The two-bit value at position 30 must be exactly 1; 0, 2 and 3 are all rejected.
    bool isValid() const { return aux_.getBits(30, 2) == 1; }
    int getAspectRatio() const;
    void setAspectRatio(AspectRatio ar);
    bool isDvcPro() const;
    AuxInfo const& getAuxInfo() const { return aux_; }

  private:
    AuxInfo aux_;
    TrackMediaType type_;
  };

  class AvciAuxInfo {
  public:
    explicit AvciAuxInfo(AuxInfo aux) : aux_(aux) {}
    unsigned getClassEncoding() const {
      unsigned c = aux_.getBits(0, 4);
      // Values other than 1 and 2 collapse to 0, which isValid uses as its sign for no known
      // class.
      return c == 1 || c == 2 ? c : 0;
    }
    // A known class is not enough: the two bits after it must both be set. Class 2 followed by the
    // value 3 is valid, class 2 followed by 1 is not.
    bool isValid() const { return getClassEncoding() != 0 && aux_.getBits(4, 2) == 3; }

  private:
    AuxInfo aux_;
  };

  class AncillaryDataAuxInfo {
  public:
    explicit AncillaryDataAuxInfo(AuxInfo aux) : aux_(aux) {}
    unsigned getPresentationFormat() const {
      unsigned f = aux_.byte(2);
      // Unknown formats become 0, and isValid rests on that alone; the packet and field sizes
      // below are not checked.
      return f == 1 || f == 2 ? f : 0;
    }
    bool isValid() const { return getPresentationFormat() != 0; }
    unsigned getFieldsPerPacket() const { return aux_.byte(3); }
    // The low byte comes first here, unlike the packet's own numbers: byte 4 of 0x10 and byte 5 of
    // 0x02 give 0x210, or 528.
    unsigned getFieldByteSize() const { return aux_.byte(4) | aux_.byte(5) << 8; }

  private:
    AuxInfo aux_;
  };

  class Track {
  public:
    // The media type, number, length and valid flag have no initialisers of their own, so reset
    // has to give them values before anything reads them.
    explicit Track(bool valid) : tags_(valid) { reset(valid); }
    Track(Track const& o);
    Track& operator=(Track const&) = delete;
    void reset(bool valid);
    OpResult decode(GxfBuffer& in, unsigned size);
    OpResult encode(GxfBuffer& out) const;
    bool isEqual(Track const& o) const;
    // The four extra bytes are the type byte, the number byte and the two-byte tag length: 20
    // bytes of tags make a description of 24.
    unsigned getCodedLength() const { return length_ + 4u; }
    TrackMediaType getMediaType() const { return mediaType_; }
    // The track number is the low six bits. A byte of 0xC5 gives track 5, while getNumberByte
    // still returns the upper two bits as well.
    unsigned getTrackNum() const { return numberByte_ & 0x3F; }
    unsigned getNumberByte() const { return numberByte_; }
    bool isValid() const { return valid_; }
    TagSet<TrackDescTagType, 8u>& getTags() { return tags_; }
    TagSet<TrackDescTagType, 8u> const& getTags() const { return tags_; }
    char const* getMediaName() const;
    // Returned by value, so changing the result leaves the tag alone; getMpegAuxInfo, by contrast,
    // gives access to the track's own object.
    AuxInfo getAuxInfo() const;
    MpegAuxInfo& getMpegAuxInfo() { return mpegAux_; }
    MpegAuxInfo const& getMpegAuxInfo() const { return mpegAux_; }
    PerFrameTimecode getStripedTc() const;
    AutoPtr<char> toString() const;
    FormatStr& toString(unsigned indent, FormatStr& out) const;

    // Meanings of the tags.
    bool isMpegTrack() const;
    bool isDvTrack() const;
    FrameRate getFrameRate() const;
    int getNumFields() const;
    unsigned getNumLines() const;
    unsigned getWidth() const;
    double getRealFrameRate() const;
    double getRealFieldRate() const;
    AspectRatio getAspectRatio() const;
    OpResult setAspectRatio(AspectRatio ratio);
    unsigned getBitrate() const;

  private:
    TrackMediaType mediaType_;
    uint32_t numberByte_;
    uint16_t length_;
    TagSet<TrackDescTagType, 8u> tags_;
    MpegAuxInfo mpegAux_;
    bool valid_;
  };

  // Owns its tracks through AutoPtr. Copy construction and assignment are deleted, so contents are
  // transferred with copy().
  class Tracks {
  public:
    explicit Tracks(bool valid) { reset(valid); }
    Tracks(Tracks const&) = delete;
    Tracks& operator=(Tracks const&) = delete;
    virtual ~Tracks() = default;
    // Also forgets the striped timecode of an earlier use.
    void reset(bool valid);
    OpResult decode(GxfBuffer& in, unsigned size);
    OpResult encode(GxfBuffer& out) const;
    void copy(Tracks const& o);
    unsigned getCodedLength() const { return length_ + 2u; }
    unsigned size() const { return tracks_.size(); }
    // The index is used as given, so callers must keep i below size().
    Track& operator[](unsigned i) { return *tracks_[i]; }
    Track const& operator[](unsigned i) const { return *tracks_[i]; }
    bool isEqual(Tracks const& o) const;
    UmfTrackNum getUmfTrackNum(unsigned char index) const;
    bool getStripedTc(PerFrameTimecode& out) const {
      // The output is overwritten even when the result is false; a caller must not expect its
      // earlier timecode to survive a failed call.
      out = stripedTc_;
      return stripedTc_.isValid();
    }
    bool isValid() const { return valid_; }
    Track const* getAnyTrackWithVideoRate() const;
    FrameRate getFrameRate() const;
    double getRealFrameRate() const;
    double getRealFieldRate() const;
    AutoPtr<char> toString() const;
    FormatStr& toString(unsigned indent, FormatStr& out) const;

  private:
    uint16_t length_ = 0;
    FixedMinVector<AutoPtr<Track>, 16u> tracks_;
    bool valid_ = false;
    PerFrameTimecode stripedTc_;
  };

  explicit MapPacket(PacketPool& pool);
  explicit MapPacket(Packet& header);

  void reset(Packet const& header) override;
  void reset(PacketType type) override;
  OpResult encode(GxfBuffer& out) const override;
  OpResult decode(GxfBuffer& in) override;
  bool isEqual(Packet const& other) const override;
  bool needsAllData(GxfBuffer&) const override { return true; }
  unsigned getPart1Length() const override { return 2; }
  unsigned getPart2Length() const override {
    unsigned n = getPayloadLength();
    // Guards the unsigned subtraction. A payload of 100 leaves 98 bytes after the preamble, while
    // one of 1 gives 0 instead of wrapping to a huge length.
    return n > 2 ? n - 2 : 0;
  }
  // Both this class's flag and the base packet's own check must hold.
  bool isValid() const override { return valid_ && Packet::isValid(); }
  AutoPtr<char> toString() const override;
  void toString(unsigned indent, FormatStr& s) const override;

  AutoRefPtr<Packet> clone() const;
  Tracks& getTracks() { return tracks_; }
  Tracks const& getTracks() const { return tracks_; }
  MaterialData& getMaterial() { return material_; }
  MaterialData const& getMaterial() const { return material_; }
  Preamble const& getPreamble() const { return preamble_; }
  GxfPreservedData const& getPreservedTail() const { return tail_; }
  Bounds getBounds() const { return material_.getBounds(); }
  bool setBounds(Bounds& b) { return material_.setBounds(b); }
  Track const* getTimecodeTrack() const;

private:
  // Every part emptied, the tail too.
  void resetParts(bool valid);

  Preamble preamble_{true};
  MaterialData material_{true};
  Tracks tracks_{true};
  GxfPreservedData tail_;
  bool valid_ = true;
};

// The packet as a map packet; empty when p is null or of another class.
AutoRefPtr<MapPacket> asMapPacket(Packet* p);

}  // namespace GxfTypes
