// The DV frame as the library sees it at the level of its DIF blocks: the
// 3-byte block identifier, the header section, the 5-byte packs and the
// pack classes the frame parser reads and writes, the VAUX layouts that
// carry SMPTE 375M ancillary data, the stream geometry and printable names.
// Layouts follow IEC 61834-2/-4 (25 Mb/s), SMPTE 314M (25 and 50 Mb/s) and
// SMPTE 370M (100 Mb/s). Where a field is "written as" a value, that is the
// value the library puts there when it builds the item itself.
//
// A frame is a run of DIF sequences of 150 blocks of 80 bytes (12000 bytes):
// block 0 the header, 1-2 subcode, 3-5 VAUX, 6 + 16k (k = 0..8) audio and
// the other 135 video. 525/60 has 10 sequences per DIF channel, 625/50 has
// 12; 25, 50 and 100 Mb/s have 1, 2 and 4 DIF channels, channel 0's
// sequences first.
//
// Everything here is a plain value without I/O.
#pragma once

#include <cstdint>

#include "foundation/autoptr.h"
#include "mediatypes.h"

enum DvVideoStandard : int32_t {
  std525 = 0,   // 525 lines, 29.97 frames/s
  std625 = 1,   // 625 lines, 25 frames/s
};

enum DvBitrate : uint32_t {
  bitrateNone = 0,
  bitrate25 = 1,    // one DIF channel
  bitrate50 = 2,    // two
  bitrate100 = 3,   // four
};

// The sample rate in hertz.
enum DvAudioRate : uint32_t {
  dvRate48k = 48000,
  dvRate44k1 = 44100,
  dvRate32k = 32000,
};

enum DvAudioQuant : int32_t {
  dvQuant16 = 0,   // 16 bit
  dvQuant12 = 1,   // 12 bit, non-linear
  dvQuant20 = 2,   // 20 bit
};

// The aspect ratio of the VAUX source control pack: the media model's own
// values (unknown 0, 4:3 1, 16:9 2, other 3).
typedef MediaAspectRatio DvAspectRatio;

// Pack codes the library reads or writes.
enum DvPackCode : uint32_t {
  packTitleTime = 0x13,
  packBinaryGroup = 0x14,
  packAauxSource = 0x50,
  packAauxSourceCtl = 0x51,
  packVauxSource = 0x60,
  packVauxSourceCtl = 0x61,
  packVauxMain2 = 0x62,
  packVauxMain3 = 0x63,
  packVauxMain4 = 0x64,
  packVauxClosedCap = 0x65,
  packVauxMain6 = 0x66,
  packType1 = 0xE1,
  packType2 = 0xE2,
  packType3 = 0xE3,
  packNoInfo = 0xFF,
};

// The identifier at the start of every DIF block, as it stands in the block:
// byte 0 section type (bits 7-5), a reserved 1 (bit 4), the arbitrary bits
// (3-0, the colour sequence, written as 15); byte 1 the sequence number
// (7-4), FSC (3), FSP (2) and reserved 1 1; byte 2 the block number within
// the section.
class DvDifId {
public:
  enum SectionType : uint32_t {
    header = 0,
    subcode = 1,
    vaux = 2,
    audio = 3,
    video = 4,
    reserved5 = 5,
    reserved6 = 6,
    reserved7 = 7,
  };
  typedef unsigned ColorSequence;   // the 4 arbitrary bits; 15 for none
  static const unsigned size = 3;

  // All three bytes 0xFF.
  DvDifId();
  // Built by the library: FSC 0 and FSP 1 (DIF channel 0).
  DvDifId(SectionType type, ColorSequence arb, unsigned sequence, unsigned block);

  SectionType getSectionType() const { return static_cast<SectionType>(bytes[0] >> 5); }
  unsigned getColorSeqNum() const { return bytes[0] & 0x0F; }
  unsigned getDifSeqNum() const { return bytes[1] >> 4; }
  unsigned getDifBlockNum() const { return bytes[2]; }
  // FSC + 2 x (1 - FSP): 0 to 3.
  unsigned getChannel() const;
  bool isEvenDifSeq() const { return (getDifSeqNum() & 1) == 0; }
  bool isOddDifSeq() const { return !isEvenDifSeq(); }
  // The three bytes as one 24-bit big-endian number.
  unsigned getRawId() const;
  void setRawId(unsigned raw);
  // Takes the FSC and FSP bits of another identifier.
  void setChannelBits(DvDifId const& from);

  // The VANC span of a VAUX block (slots not taken by the main area): its
  // payload bytes (45 or 75) and its first and one-past-last pack slot.
  unsigned getVauxPayloadSize() const;
  unsigned getVancStartBlock() const;
  unsigned getVancEndBlock() const;

  unsigned char bytes[3];
};

// The 5 bytes behind the identifier of a header block. Bits not named are
// left as read.
class DvDifHeaderSection {
public:
  enum AppId : uint32_t {
    appIec61834 = 0,
    appDvcPro = 1,   // SMPTE 314M
    appNoInfo = 7,
  };

  DvDifHeaderSection();

  DvVideoStandard getVideoStd() const { return (bytes[0] & 0x80) ? std625 : std525; }
  void setVideoStd(DvVideoStandard s);
  // 12 for 625/50, else 10.
  unsigned nDifSequences() const { return getVideoStd() == std625 ? 12 : 10; }
  AppId getTrackAppId() const { return static_cast<AppId>(bytes[1] & 7); }
  AppId getArea1AppId() const { return static_cast<AppId>(bytes[2] & 7); }
  AppId getArea2AppId() const { return static_cast<AppId>(bytes[3] & 7); }
  AppId getArea3AppId() const { return static_cast<AppId>(bytes[4] & 7); }
  // True when the TF bit is 0.
  bool audioXmit() const { return (bytes[2] & 0x80) == 0; }
  bool videoXmit() const { return (bytes[3] & 0x80) == 0; }
  bool subcodeXmit() const { return (bytes[4] & 0x80) == 0; }
  // TF 0 for true, 1 for false.
  void setValid(bool audio, bool video, bool subcode);
  // APT and AP1..AP3.
  void setAppId(AppId id);
  bool isDvcPro() const;

  unsigned char bytes[5];
};

// A pack: its code and four data bytes. All 0xFF is the no-information
// pack, which a default pack is.
class DvPackData {
public:
  static const unsigned size = 5;

  DvPackData();
  // Five bytes when p is not null and n is more than 4, else no-info.
  DvPackData(unsigned char const* p, unsigned n);
  DvPackData(DvPackData const&) = default;
  DvPackData& operator=(DvPackData const&) = default;
  bool operator==(DvPackData const& o) const;
  bool operator!=(DvPackData const& o) const { return !(*this == o); }

  void copyFrom(DvPackData const& o) { *this = o; }
  unsigned getPackCode() const { return bytes[0]; }
  unsigned getData(unsigned n) const { return n < size ? bytes[n] : 0; }
  void setNoInfo();
  bool isNoInfo() const { return bytes[0] == packNoInfo; }
  // E1 FF.
  bool isType1Header() const { return bytes[0] == packType1 && bytes[1] == 0xFF; }
  bool isType2Header() const { return bytes[0] == packType2; }
  // E3, end marker FE or FF, FF.
  bool isType3Header() const;
  // E3 with bit 0 of byte 1 clear.
  bool isEndPack() const { return bytes[0] == packType3 && (bytes[1] & 1) == 0; }
  // "DvPack[#0] Code[0x%02x] ", the kind, then the five bytes.
  AutoPtr<char> toString() const;

  unsigned char bytes[5];
};

// One subcode sync block: 3 bytes of identification and a pack.
struct DvSubcodeData {
  unsigned char id[3];
  DvPackData pack;
};

// The 75-byte payload of a VAUX block: 15 packs, pack i at bytes 5i..5i+4.
class DvDifVauxSection {
public:
  enum VauxEncoding : uint32_t {
    vauxDetect = 0,
    vauxType1 = 1,   // Type1 and Type2 packs
    vauxType3 = 2,   // Type3 packs
  };
  struct Type1Pack {
    static const unsigned headerSize = 2;
    static const unsigned payloadSize = 3;
  };
  struct Type2Pack {
    static const unsigned headerSize = 1;
    static const unsigned payloadSize = 4;
  };
  struct Type3Pack {
    static const unsigned headerSize = 3;
    static const unsigned headerDvPackPayload = 2;
    struct TypeA {
      static const unsigned packSize = 45;
    };
    struct TypeB {
      static const unsigned packSize = 75;
    };
  };
  static const unsigned nPacks = 15;
  static const unsigned size = 75;

  // All zero.
  DvDifVauxSection();

  DvPackData& getPack(unsigned i) { return packs[i < nPacks ? i : 0]; }
  DvPackData const& getPack(unsigned i) const { return packs[i < nPacks ? i : 0]; }
  unsigned char* data() { return packs[0].bytes; }

  DvPackData packs[nPacks];
};

// The AAUX source pack (0x50): the audio of a frame.
class DvAauxSourcePack : public DvPackData {
public:
  enum AudioBlock : uint32_t { firstBlock = 0, secondBlock = 1 };
  typedef unsigned Mode;

  DvAauxSourcePack() = default;
  DvAauxSourcePack(DvVideoStandard s, unsigned rate, unsigned channels, unsigned samples, AudioBlock block) {
    set(s, rate, channels, samples, block);
  }
  DvAauxSourcePack& operator=(DvPackData const& p) {
    DvPackData::operator=(p);
    return *this;
  }

  // The pack's bytes as an AAUX source pack.
  static DvAauxSourcePack cast(DvPackData const& p);

  // Samples per frame: the base of AF SIZE, the largest count and what a
  // locked recorder puts into frame n; 0 for other rates (the minimum
  // too).
  static unsigned getMinFrameSize(DvVideoStandard s, unsigned rate);
  static unsigned getMaxFrameSize(DvVideoStandard s, unsigned rate);
  static unsigned getLockedFrameSize(DvVideoStandard s, unsigned rate, unsigned long long frame);
  // The frames after which the locked counts repeat (1, 5, 15 or 125); 0
  // for other rates.
  static unsigned getLockedPeriod(DvVideoStandard s, unsigned rate);
  // The samples of frames 0 to frames - 1 of a locked recording: where
  // frame `frames` starts. 0 for other rates.
  static unsigned long long getLockedSamplesBefore(DvVideoStandard s, unsigned rate, unsigned long long frames);
  // The frame of a locked recording that carries sample n; 0 for other
  // rates.
  static unsigned long long getLockedFrameOf(DvVideoStandard s, unsigned rate, unsigned long long sample);
  // samples - minimum; 0 for other rates.
  static int encodeFrameSize(DvVideoStandard s, unsigned rate, unsigned samples);
  // 32000: 2, 44100: 1, anything else 0.
  static unsigned encodeSampleRate(unsigned rate);

  // AF SIZE + the minimum.
  unsigned getFrameSize() const;
  unsigned getMaxFrameSize() const { return getMaxFrameSize(getVideoStd(), getSampleRate()); }
  void setSampleRate(unsigned rate);
  // Rewrites AF SIZE (bits 7-6 kept).
  void setFrameSize(DvVideoStandard s, unsigned rate, unsigned samples);
  void setFrameSize(unsigned samples) { setFrameSize(getVideoStd(), getSampleRate(), samples); }
  // SMP 1: 44100, 2: 32000, anything else 48000.
  unsigned getSampleRate() const;
  DvVideoStandard getVideoStd() const { return (bytes[3] & 0x20) ? std625 : std525; }
  unsigned getSignalType() const { return bytes[3] & 0x1F; }
  bool isLocked() const { return (bytes[1] & 0x80) == 0; }
  bool isLumped() const { return (bytes[2] & 0x80) != 0; }
  Mode getMode() const { return bytes[2] & 0x0F; }
  void setMode(Mode m);
  // 0, 1 or 2; -1 for other codes.
  int getQuantization() const;
  // 16, 12, 20; 0 when invalid.
  unsigned getBitsPerSample() const;
  // 16 for 16- and 12-bit, 32 for 20-bit; 0 when invalid.
  unsigned getPwr2BitsPerSample() const;
  unsigned getChannels() const;
  void set(DvVideoStandard s, unsigned rate, unsigned channels, unsigned samples, AudioBlock block);

private:
  static unsigned afSize(unsigned char b) { return b & 0x3F; }
};

// The AAUX source control pack (0x51): default 51 13 CF A0 FF.
class DvAauxSourceCtlPack : public DvPackData {
public:
  DvAauxSourceCtlPack();
};

// The VAUX source pack (0x60): default 60 00 00 00 00.
class DvVauxSourcePack : public DvPackData {
public:
  DvVauxSourcePack();
  DvVauxSourcePack& operator=(DvPackData const& p) {
    DvPackData::operator=(p);
    return *this;
  }
  bool isBlackAndWhite() const { return (bytes[2] & 0x80) == 0; }
  bool isColorFramesEnabled() const { return (bytes[2] & 0x40) == 0; }
  unsigned getColorFramesIdent() const { return (bytes[2] >> 4) & 3; }
  unsigned getFieldRate() const { return (bytes[3] >> 5) & 1; }
  // 20 = 1080i, 24 = 720p.
  unsigned getSignalType() const { return bytes[3] & 0x1F; }
};

// The VAUX source control pack (0x61): default 61 00 C8 CF FF.
class DvVauxSourceCtlPack : public DvPackData {
public:
  DvVauxSourceCtlPack();
  DvVauxSourceCtlPack& operator=(DvPackData const& p) {
    DvPackData::operator=(p);
    return *this;
  }
  // Byte 2 bits 1-0: 3 unknown, 2 16:9, 0 and 1 4:3.
  DvAspectRatio getAspectRatio() const;
};

// The title time code pack (0x13), binary-coded decimal. Default
// 13 C0 80 80 C0: 00:00:00.00 with the drop-frame bit set.
class DvTitleTimePack : public DvPackData {
public:
  DvTitleTimePack();
  DvTitleTimePack& operator=(DvPackData const& p) {
    DvPackData::operator=(p);
    return *this;
  }
  unsigned getHour() const { return ((bytes[4] >> 4) & 3) * 10 + (bytes[4] & 0x0F); }
  unsigned getMinute() const { return ((bytes[3] >> 4) & 7) * 10 + (bytes[3] & 0x0F); }
  unsigned getSecond() const { return ((bytes[2] >> 4) & 7) * 10 + (bytes[2] & 0x0F); }
  unsigned getFrame() const { return ((bytes[1] >> 4) & 3) * 10 + (bytes[1] & 0x0F); }
  bool isDropFrame() const { return (bytes[1] & 0x40) != 0; }
};

// The closed caption pack (0x65), read and written whole. A default pack
// is no-info.
class DvVauxClosedCapPack : public DvPackData {
public:
  DvVauxClosedCapPack() = default;
  DvVauxClosedCapPack(unsigned char const* p, unsigned n) : DvPackData(p, n) {}
  DvVauxClosedCapPack& operator=(DvPackData const& p) {
    DvPackData::operator=(p);
    return *this;
  }
};

// The geometry of a DV stream.
class DvStreamGeom {
public:
  enum Chroma : uint32_t { chromaNone = 0, chroma420 = 1, chroma411 = 2, chroma422 = 3 };

  // Application id 7, standard unset (-1), no bitrate, chroma 0, both flags
  // false, aspect unknown: not valid.
  DvStreamGeom();
  // Chroma by inferChroma.
  DvStreamGeom(int standard, DvBitrate bitrate, DvDifHeaderSection::AppId app, bool is720p, bool dvcPro,
               DvAspectRatio aspect);

  // 4:2:2 unless 25 Mb/s; at 25 Mb/s 4:1:1 for 525/60 or application id 1,
  // else 4:2:0.
  Chroma inferChroma() const;
  bool isValid() const { return standard != -1 && bitrate != bitrateNone; }
  // 10 or 12 by standard, x 2 at 50 Mb/s or for 720p, x 4 at 100 Mb/s
  // when not 720p.
  unsigned getNumSequences() const;
  // getNumSequences() x 12000 when valid, else 1.
  unsigned getFrameBytes() const;
  // The bitrate class of a bit rate: 100 from 100000000, 50 from 50000000,
  // 25 from 25000000, else none.
  void setBitrate(unsigned bitsPerSecond);
  void setBitrate(DvBitrate b) { bitrate = b; }
  // 4, 2, 1 or 0 for the class, times 28800000 (625/50) or 28771228
  // (525/60); the bare multiplier when the standard is unset.
  unsigned getScalarBitrate() const;

  DvDifHeaderSection::AppId getAppId() const { return appId; }
  void setAppId(DvDifHeaderSection::AppId a) { appId = a; }
  int getVideoStd() const { return standard; }
  void setVideoStd(int s) { standard = s; }
  DvBitrate getBitrate() const { return bitrate; }
  Chroma getChroma() const { return chroma; }
  void setChroma(Chroma c) { chroma = c; }
  bool is720p() const { return progressive720; }
  void set720p(bool p) { progressive720 = p; }
  bool isDvcPro() const { return dvcPro; }
  DvAspectRatio getAspectRatio() const { return aspect; }

private:
  DvDifHeaderSection::AppId appId;
  int standard;
  DvBitrate bitrate;
  Chroma chroma;
  bool progressive720;
  bool dvcPro;
  DvAspectRatio aspect;
};

// Which parts a header marks as transmitted.
struct DvValid {
  DvValid(bool a = true, bool v = true, bool s = true) : audio(a), video(v), subcode(s) {}
  bool audio;
  bool video;
  bool subcode;
};

// What the frame parser tells attached hooks.
struct DvNotifyData {
  DvNotifyData(unsigned frame, unsigned sequence, unsigned block, DvDifId const& id)
      : frameNum(frame), difSeqNum(sequence), blockNum(block), difId(id) {}
  unsigned frameNum;    // frames handled by the parser
  unsigned difSeqNum;
  unsigned blockNum;    // within the sequence
  DvDifId difId;
};
struct DvHeaderNotifyData : DvNotifyData {
  DvHeaderNotifyData(unsigned frame, unsigned sequence, unsigned block, DvDifId const& id,
                     DvDifHeaderSection const& h)
      : DvNotifyData(frame, sequence, block, id), header(h) {}
  DvDifHeaderSection header;
};
struct DvVauxNotifyData : DvNotifyData {
  DvVauxNotifyData(unsigned frame, unsigned sequence, unsigned block, DvDifId const& id,
                   DvDifVauxSection const& v, bool p720)
      : DvNotifyData(frame, sequence, block, id), vaux(v), is720p(p720) {}
  DvDifVauxSection vaux;
  bool is720p;
};
struct DvPackNotifyData : DvNotifyData {
  DvPackNotifyData(unsigned frame, unsigned sequence, unsigned block, DvDifId const& id, unsigned i,
                   DvPackData const& p)
      : DvNotifyData(frame, sequence, block, id), index(i), pack(p) {}
  unsigned index;       // the pack's slot
  DvPackData pack;
};

class DvTypeNames {
public:
  // "NTSC", "PAL", else "??".
  static char const* get(DvVideoStandard s);
  // "48khz", "44.1khz", "32khz", else "?".
  static char const* get(DvAudioRate r);
  // "16bit", "12bit", "20bit", else "?".
  static char const* get(DvAudioQuant q);
};

class DvDifVideoSection {
public:
  // 29.97, 25.0, else 0.
  static float framesPerSec(int standard);
  // 1000 / frames per second + 0.5, truncated: 33, 40 (0 for neither).
  static unsigned msPerFrame(int standard);
};
