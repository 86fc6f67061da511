// Builder and editor of one SMPTE 334-2 caption distribution packet (CDP).
//
// The packet is kept as the wire bytes of its sections at fixed places:
// header (7 bytes), time code (5), caption data (2 + 20 triples of 3),
// service information (2 + 15 entries, each kept in an 11-byte place whose
// first 7 bytes are the wire entry) and footer (4). On the wire a section is
// present when its flag in the header is set: time code 5 bytes, caption
// data 2 + 3 x cc_count, service info 2 + 7 x count.
//
// Cdp converts between CDPs carried in VANC, CEA-708 captions in MPEG-2
// user data (ATSC A/53) and AVC SEI, CEA-608 byte pairs and per-field CDPs;
// it merges two field CDPs into a frame CDP and splits one, keeps the
// checksum (all packet bytes sum to 0 modulo 256) and the sequence
// counters, and writes the packet as an ANC packet (DID 0x61, SDID 0x01)
// or as A/53 user data. Messages are printed only while gCdpDebug is not 0.
#pragma once

#include <cstdint>

#include "codecs/common/ancpacketsreceiver.h"
#include "codecs/avc/avces.h"
#include "codecs/mpeg2/mpeges.h"
#include "vidfmt.h"

// Non-zero: the Cdp operations log their failures (above 2 also a packet
// without data).
extern int gCdpDebug;

class Cdp {
public:
  enum CdpStatus : uint32_t {
    CdpOk = 0,
    CdpErrSanityCheckFr = 1,
    CdpErrSanityCheckType = 2,
    CdpErrSplitBadCcCount = 3,
    CdpErrMergeBadCcCount = 4,
    CdpErrA53SetBadCcCount = 5,
    CdpErrVancSetBadCcCount = 6,
    CdpErrVancMissingFooterId = 7,
    CdpErrDummySetFailed = 8,
    CdpErrUnexpectedError = 9,
    CdpErrBlockReadFailed = 10,
    CdpErrBadArgs = 11,
    CdpErrInvalidFieldId = 12,
    CdpErrUnexpectedCcType = 13,
    CdpErrNoDataInCdp = 14,
    CdpErrNoPacketBuffer = 15,
    CdpErrAddPacketFailed = 16,
    NumCdpErrs = 17,
  };
  static char const* StatusToString(CdpStatus s);

  static const unsigned kMaxTriples = 20;
  static const unsigned kMaxServices = 15;
  static const unsigned kSvcWireSize = 7;

  // Header flags (byte 4).
  enum HeaderFlag : unsigned char {
    flagTimeCode = 0x80,
    flagCcData = 0x40,
    flagSvcInfo = 0x20,
    flagSvcStart = 0x10,
    flagSvcChange = 0x08,
    flagSvcComplete = 0x04,
    flagCcActive = 0x02,
  };

  struct CdpHeader {
    // 0x96 0x69, cdp_length, frame-rate code (high 4 bits) and reserved
    // bits, flags, sequence counter (most significant byte first).
    unsigned char bytes[7];
    void Init();
    unsigned length() const { return bytes[2]; }
    unsigned frameRateCode() const { return bytes[3] >> 4; }
    unsigned char flags() const { return bytes[4]; }
    bool has(unsigned char f) const { return bytes[4] & f; }
    unsigned sequence() const { return bytes[5] << 8 | bytes[6]; }
  };

  struct TimeCodeSection {
    // 0x71 and the four time-code bytes; bit 7 of bytes[3] is the field flag.
    unsigned char bytes[5];
    void Init();
  };

  struct CcDataSection {
    struct CcData {
      // 11111, cc_valid, cc_type; then the two data bytes.
      unsigned char bytes[3];
      unsigned type() const { return bytes[0] & 0x03; }
      bool valid() const { return bytes[0] & 0x04; }
      unsigned char data1() const { return bytes[1]; }
      unsigned char data2() const { return bytes[2]; }
    };
    unsigned char id;
    unsigned char countByte;   // marker bits 111 and the 5-bit cc_count
    CcData data[kMaxTriples];
    void Init(unsigned char fill);
    // The count, never more than the places.
    unsigned count() const { return (countByte & 0x1F) < kMaxTriples ? countByte & 0x1F : kMaxTriples; }
    void setCount(unsigned n) { countByte = static_cast<unsigned char>((countByte & 0xE0) | (n & 0x1F)); }
  };

  struct CcSvcInfoSection {
    struct CcSvcInfo {
      unsigned char bytes[11];
      // The caption service number the entry describes.
      unsigned serviceNumber() const { return (bytes[4] & 1) ? bytes[0] & 0x1F : bytes[0] & 0x3F; }
    };
    unsigned char id;
    unsigned char info;        // reserved, start, change, complete, 4-bit count
    CcSvcInfo entries[kMaxServices];
    void Init();
    unsigned count() const { return info & 0x0F; }
  };

  struct CdpFooter {
    // 0x74, sequence counter (most significant byte first), checksum.
    unsigned char bytes[4];
    void Init();
    unsigned sequence() const { return bytes[1] << 8 | bytes[2]; }
    unsigned char checksum() const { return bytes[3]; }
  };

  // The default image; with a: a copy of it, merged with b as field 2 when
  // b is also given; with only b: a copy of b.
  explicit Cdp(const Cdp* a = nullptr, const Cdp* b = nullptr);

  void Init();

  // The bytes of a CDP as carried in a VANC packet; length is the ANC data
  // count. Sections that run past length or cdp_length are refused; a
  // section whose flag is set but that is not there is taken as absent (its
  // flag is cleared).
  CdpStatus SetFromVanc(const unsigned char* cdp, unsigned length);
  CdpStatus SetFromA53(MpegEs* es, unsigned offset, unsigned ccCount, VxFrameRate frameRate);
  CdpStatus SetFromA72(AvcEs* es, VxFrameRate frameRate);
  CdpStatus SetFromNtscCc(const unsigned char* bytes, VxFieldId fieldId, VxFrameRate frameRate);
  CdpStatus SetFromTriples(const unsigned char triples[][3]);
  CdpStatus SetDummyData(unsigned ccCount, VxFrameRate frameRate, VxFieldId fieldId);

  CdpStatus Set(const Cdp* src);
  CdpStatus Set(const Cdp* src, VxFieldId fieldId);
  CdpStatus Split(const Cdp* src, VxFieldId fieldId);
  CdpStatus SplitCcData(const CcDataSection* section, VxFieldId fieldId);
  // fieldId is the field of other.
  CdpStatus MergeCdp(const Cdp* other, VxFieldId fieldId);
  CdpStatus MergeField2FromCdp(const Cdp* other) { return MergeCdp(other, vxField2); }

  bool SetTriple(unsigned index, unsigned data1, unsigned data2, unsigned type, unsigned valid);
  void SetSequenceCounter(unsigned short sequence);
  unsigned char CalcChecksum() const;
  unsigned SizeInBytes() const;
  bool HasData() const;
  bool HasCc1() const;
  bool HasCc2() const;
  bool HasValidCc1() const;
  bool HasValidCc2() const;
  bool HasValidCcForField(VxFieldId fieldId) const;
  bool GetNtscCc(VxFieldId fieldId, unsigned char* a, unsigned char* b) const;

  // Hands the packet to receiver as an ANC packet (DID 0x61, SDID 0x01) on
  // line 12 or 9, with the sequence counter given, its real cdp_length and
  // its checksum.
  CdpStatus CreateVancPacket(AncPacketsReceiver* receiver, unsigned short sequence, bool line12);
  static bool WriteAsA53(const Cdp& cdp, MpegEs* es);
  void PrintCcData(bool skipNulls, uint64_t frame) const;
  char GetPrintable(unsigned char c) const;
  CdpStatus SanityCheckCcTypes();

  const CdpHeader& GetHeader() const { return header_; }
  const TimeCodeSection& GetTimeCode() const { return timeCode_; }
  const CcDataSection& GetCcData() const { return ccData_; }
  const CcSvcInfoSection& GetSvcInfo() const { return svcInfo_; }
  const CdpFooter& GetFooter() const { return footer_; }

private:
  // The wire bytes into out (room bytes); the size written, 0 when the
  // room is too small.
  unsigned Serialize(unsigned char* out, unsigned room) const;
  void setFlag(unsigned char f, bool on);
  void setFrameRate(VxFrameRate r);
  void setLength() { header_.bytes[2] = static_cast<unsigned char>(SizeInBytes()); }
  void setChecksum() { footer_.bytes[3] = CalcChecksum(); }
  // Caption data present, caption service active.
  void markCaptions() { setFlag(flagCcData, true); setFlag(flagCcActive, true); }
  CdpStatus vancOverrun(char const* section, unsigned need, unsigned end);

  CdpHeader header_;
  TimeCodeSection timeCode_;
  CcDataSection ccData_;
  CcSvcInfoSection svcInfo_;
  CdpFooter footer_;
};
