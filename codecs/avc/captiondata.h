// Closed-caption data as decoded records: the CEA-708 cc_data() structure
// (a count and up to 25 triples) with the extraction of the CEA-608 byte
// pairs, and a read-only decoder of SMPTE 334-2 caption distribution
// packets (CDP) carried in ANC packets with DID 0x61 and SDID 0x01.
//
// The decoders return false when the input is malformed or runs out, and
// keep what they decoded so far. The toString texts are new character
// arrays that the caller releases with delete[].
#pragma once

#include <cstdint>

#include "codecs/common/ancillarytypes.h"
#include "streams/bitcoder.h"

// cc_type of a CEA-708 triple.
enum Cea708CcType : uint32_t {
  Line21Field1 = 0,
  Line21Field2 = 1,
  DTVChannelPacketData = 2,
  DTVChannelPacketStart = 3,
};

// The display name of a cc_type ("?" for other values).
char const* cea708CcTypeName(unsigned type);

class Cea708CcData {
public:
  static const unsigned kMaxEntries = 25;

  struct CcData {
    bool valid = false;
    Cea708CcType type = Line21Field1;
    unsigned char ccData1 = 0;
    unsigned char ccData2 = 0;

    Cea708CcType getType() const { return type; }
    bool isValid() const { return valid; }
    unsigned char getCcData1() const { return ccData1; }
    unsigned char getCcData2() const { return ccData2; }
    // The triple's first byte: marker bits, cc_valid and cc_type.
    unsigned char getCcCtrl() const {
      return static_cast<unsigned char>(0xF8 + (valid ? 4 : 0) + (type & 0xFF));
    }
    // "CC:valid=%s,type=%s,ccData1=0x%x,ccData2=0x%x" (128 characters).
    char* toString() const;
  };

  virtual ~Cea708CcData() {}
  // Process flags and cc_count, em_data, then the triples. A count above 25
  // decodes 25 triples and fails; a source that runs out fails.
  virtual bool decode(BitDecoder& d);
  // Not supported: false.
  virtual bool encode(BitEncoder& e);

  // The first step: 3 flag bits, the 5-bit count, the 8-bit em_data.
  bool decodeCcCount(BitDecoder& d);
  // The second step: count triples (at most 25) into the entries.
  bool decodeCcData(BitDecoder& d, unsigned count);

  unsigned getCcCount() const { return ccCount_; }
  // Entry i, or entry 0 for i of 25 or more.
  const CcData& getCcData(unsigned i) const { return entries_[i < kMaxEntries ? i : 0]; }
  CcData& getCcData(unsigned i) { return entries_[i < kMaxEntries ? i : 0]; }
  void setCcCount(unsigned n) { ccCount_ = n < kMaxEntries ? n : kMaxEntries; }

  // The CEA-608 pairs of the first two triples: field 1 into f1a/f1b, field
  // 2 into f2a/f2b (0xFF when absent, 0xFC when present but not valid).
  // False with fewer than two triples or when neither is a line-21 triple.
  bool getCea608Data(unsigned char& f1a, unsigned char& f1b, unsigned char& f2a,
                     unsigned char& f2b) const;

private:
  unsigned ccCount_ = 0;
  CcData entries_[kMaxEntries];
};

namespace SMPTE_334M {

// The cc_count a CDP must carry for each cdp_frame_rate code 0 to 8.
extern const unsigned validCcCountValues[9];

class CaptionDistributionPacket {
public:
  struct CdpHeader {
    uint16_t identifier = 0;
    uint8_t length = 0;
    uint8_t frameRate = 0;
    bool timeCodePresent = false;
    bool ccDataPresent = false;
    bool svcInfoPresent = false;
    bool svcInfoStart = false;
    bool svcInfoChange = false;
    bool svcInfoComplete = false;
    bool captionServiceActive = false;
    uint16_t sequenceCounter = 0;

    // True exactly when the frame rate code is not 0.
    bool decode(BitDecoder& d);
    bool hasTimecode() const { return timeCodePresent; }
    bool hasCaptionData() const { return ccDataPresent; }
    bool hasSvcInfo() const { return svcInfoPresent; }
    unsigned getFrameRate() const { return frameRate; }
    char* toString() const;  // 192 characters
  };

  struct CcDataSection {
    Cea708CcData ccData;
    uint8_t identifier = 0;

    // Fails unless the frame rate code is 1 to 8 and the count is the one
    // that code requires.
    bool decode(unsigned char frameRate, BitDecoder& d);
    char* toString() const;  // 2560 characters
  };

  struct CcSvcInfoSection {
    uint32_t identifier = 0;
    bool start = false;
    bool change = false;
    bool complete = false;
    uint32_t serviceCount = 0;

    // The entries are skipped (7 bytes each).
    bool decode(BitDecoder& d);
  };

  struct CdpFooter {
    uint32_t identifier = 0;
    uint32_t sequenceCounter = 0;
    uint32_t checksum = 0;

    // The checksum is kept, not checked.
    bool decode(BitDecoder& d);
    char* toString() const;  // 128 characters
  };

  virtual ~CaptionDistributionPacket() {}

  // False unless the packet is DID 0x61, SDID 0x01 with a payload.
  bool decode(SMPTE_291M::AncPacket& p);
  bool decode(BitDecoder& d);

  const CdpHeader& getHeader() const { return header_; }
  const CcDataSection& getCcDataSection() const { return ccData_; }
  const CcSvcInfoSection& getSvcInfoSection() const { return svcInfo_; }
  const CdpFooter& getFooter() const { return footer_; }
  bool getCea608Data(unsigned char& f1a, unsigned char& f1b, unsigned char& f2a,
                     unsigned char& f2b) const;

private:
  CdpHeader header_;
  CcDataSection ccData_;
  CcSvcInfoSection svcInfo_;
  CdpFooter footer_;
};

}  // namespace SMPTE_334M
