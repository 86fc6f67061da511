// CEA-708 cc_data() and the read-only CDP decoder.
#include "codecs/avc/captiondata.h"

#include <cstdio>

namespace {

// Indexed by the 2-bit cc_type, so the order must follow the numeric values of the type.
char const* const kCcTypeNames[] = {"Line21Field1", "Line21Field2", "DTVChannelPacketData",
                                    "DTVChannelPacketStart"};

char const* tf(bool b) { return b ? "t" : "f"; }

// True when the decoder still holds n unread bytes.
bool haveBytes(BitDecoder& d, unsigned long long n) { return d.getUnparsedBits() >= 8 * n; }

}  // namespace

char const* cea708CcTypeName(unsigned type) { return type < 4 ? kCcTypeNames[type] : "?"; }

// ---- Cea708CcData -----------------------------------------------------------

char* Cea708CcData::CcData::toString() const {
  // The caller owns the returned array and frees it with delete[].
  char* s = new char[128];
  snprintf(s, 128, "CC:valid=%s,type=%s,ccData1=0x%x,ccData2=0x%x", tf(valid),
           cea708CcTypeName(type), ccData1, ccData2);
  return s;
}

bool Cea708CcData::decodeCcCount(BitDecoder& d) {
  // Tested before any read, so on false the reader has not moved and ccCount_ keeps its earlier
  // value.
  if (!haveBytes(d, 2)) return false;
  // Three flag bits, the 5-bit count and one further byte make up the two bytes checked above; the
  // flags and the byte are skipped.
  d.decode(3);
  ccCount_ = d.decode(5);
  d.decode(8);
  return true;
}

bool Cea708CcData::decodeCcData(BitDecoder& d, unsigned count) {
  unsigned n = count < kMaxEntries ? count : kMaxEntries;
  for (unsigned i = 0; i < n; ++i) {
    if (!haveBytes(d, 3)) {
      // The count is cut to the triples read in full. With a count of 20 and 14 bytes left, four
      // triples are stored, the fifth lacks a byte, and ccCount_ becomes 4.
      ccCount_ = i;
      return false;
    }
    CcData& e = entries_[i];
    // Five skipped bits, the valid bit and two type bits form the first byte of a triple; the two
    // data bytes follow.
    d.decode(5);
    e.valid = d.decode(1) != 0;
    e.type = static_cast<Cea708CcType>(d.decode(2));
    e.ccData1 = static_cast<unsigned char>(d.decode(8));
    e.ccData2 = static_cast<unsigned char>(d.decode(8));
  }
  ccCount_ = n;
  // False when the count was cut to the array size, though the entries that fit are stored and
  // counted.
  return n == count;
}

// The 5-bit count can say 31 while there are 25 places: the extra triples
// are not read and the decode fails.
bool Cea708CcData::decode(BitDecoder& d) {
  if (!decodeCcCount(d)) return false;
  return decodeCcData(d, ccCount_);
}

bool Cea708CcData::encode(BitEncoder&) { return false; }

bool Cea708CcData::getCea608Data(unsigned char& f1a, unsigned char& f1b, unsigned char& f2a,
                                 unsigned char& f2b) const {
  if (ccCount_ < 2) return false;
  // 0xFF stays for a field that has no triple, while a triple marked invalid gives 0xFC. If both
  // triples name the same field, the second one wins.
  f1a = f1b = f2a = f2b = 0xFF;
  bool found = false;
  for (unsigned i = 0; i < 2; ++i) {
    const CcData& e = entries_[i];
    if (e.type == Line21Field1) {
      f1a = e.valid ? e.ccData1 : 0xFC;
      f1b = e.valid ? e.ccData2 : 0xFC;
      found = true;
    } else if (e.type == Line21Field2) {
      f2a = e.valid ? e.ccData1 : 0xFC;
      f2b = e.valid ? e.ccData2 : 0xFC;
      found = true;
    }
  }
  return found;
}

// ---- CaptionDistributionPacket ----------------------------------------------

namespace SMPTE_334M {

// Codes 1 to 8: 23.976, 24, 25, 29.97, 30, 50, 59.94 and 60 frames per second.
const unsigned validCcCountValues[9] = {0, 25, 25, 24, 20, 20, 12, 10, 10};

bool CaptionDistributionPacket::CdpHeader::decode(BitDecoder& d) {
  // Seven bytes: identifier 2, length 1, frame rate and skipped bits 1, flags 1, sequence counter
  // 2.
  if (!haveBytes(d, 7)) return false;
  identifier = static_cast<uint16_t>(d.decode(16));
  length = static_cast<uint8_t>(d.decode(8));
  frameRate = static_cast<uint8_t>(d.decode(4));
  d.decode(4);
  timeCodePresent = d.decode(1);
  ccDataPresent = d.decode(1);
  svcInfoPresent = d.decode(1);
  svcInfoStart = d.decode(1);
  svcInfoChange = d.decode(1);
  svcInfoComplete = d.decode(1);
  captionServiceActive = d.decode(1);
  d.decode(1);
  sequenceCounter = static_cast<uint16_t>(d.decode(16));
  // Frame rate code 0 is refused after all fields are stored. Codes above 8 pass here and are
  // refused by CcDataSection::decode if caption data is present.
  return frameRate != 0;
}

char* CaptionDistributionPacket::CdpHeader::toString() const {
  char* s = new char[192];
  snprintf(s, 192,
           "CDP:Ident=0x%x,Length=%u,fr=0x%0x,hasTC=%s,hasCC=%s,hasSVC=%s,svcStart=%s,"
           "svcChange=%s,svcComplete=%s,ccActive=%s,hdrCnt=%u,",
           identifier, length, frameRate, tf(timeCodePresent), tf(ccDataPresent),
           tf(svcInfoPresent), tf(svcInfoStart), tf(svcInfoChange), tf(svcInfoComplete),
           tf(captionServiceActive), sequenceCounter);
  return s;
}

bool CaptionDistributionPacket::CcDataSection::decode(unsigned char frameRate, BitDecoder& d) {
  if (!haveBytes(d, 2)) return false;
  identifier = static_cast<uint8_t>(d.decode(8));
  d.decode(3);
  unsigned count = d.decode(5);
  // Cleared before the checks below, so that a refused section does not leave an earlier packet's
  // triples in view.
  ccData.setCcCount(0);
  // The range test comes first because the code indexes the table. The count must match exactly:
  // code 4 needs 20 triples and code 8 needs 10, about 600 a second in each case.
  if (frameRate < 1 || frameRate > 8 || count != validCcCountValues[frameRate]) return false;
  // Called directly and not through Cea708CcData::decode, because here the triples follow the
  // count with no extra byte between.
  return ccData.decodeCcData(d, count);
}

char* CaptionDistributionPacket::CcDataSection::toString() const {
  char* s = new char[2560];
  snprintf(s, 2560, "CC Data Section:ID=0x%x,Count=%u,", identifier, ccData.getCcCount());
  return s;
}

bool CaptionDistributionPacket::CcSvcInfoSection::decode(BitDecoder& d) {
  if (!haveBytes(d, 2)) return false;
  identifier = d.decode(8);
  d.decode(1);
  start = d.decode(1);
  change = d.decode(1);
  complete = d.decode(1);
  serviceCount = d.decode(4);
  // Each service entry takes 7 bytes, at most 15 * 7 = 105. They are checked together, then
  // skipped to reach the footer; their content is not kept.
  if (!haveBytes(d, 7ull * serviceCount)) return false;
  for (unsigned i = 0; i < 7 * serviceCount; ++i) d.decode(8);
  return true;
}

bool CaptionDistributionPacket::CdpFooter::decode(BitDecoder& d) {
  if (!haveBytes(d, 4)) return false;
  identifier = d.decode(8);
  sequenceCounter = d.decode(16);
  checksum = d.decode(8);
  return true;
}

char* CaptionDistributionPacket::CdpFooter::toString() const {
  char* s = new char[128];
  snprintf(s, 128, "Footer:ID=0x%x,ftrCnt=%u,checkSum=0x%x", identifier, sequenceCounter,
           checksum);
  return s;
}

bool CaptionDistributionPacket::decode(SMPTE_291M::AncPacket& p) {
  // DID 0x61 with SDID 0x01 marks a caption distribution packet; other packets are turned away
  // before anything is read.
  if (p.getDid() != 0x61 || p.getSdid() != 0x01 || p.getDataCnt() == 0) return false;
  BitDecoder d(p.getPayload(), p.getDataCnt());
  d.addOccupied(p.getDataCnt());
  return decode(d);
}

bool CaptionDistributionPacket::decode(BitDecoder& d) {
  // The header comes first because its flags say which sections follow. A section whose flag is
  // clear takes no bytes, so the order of these steps is the order in the packet.
  if (!header_.decode(d)) return false;
  if (header_.hasTimecode()) {
    // The time code section is 5 bytes and is skipped; leaving this out would make the caption
    // section start at the wrong byte.
    if (!haveBytes(d, 5)) return false;
    for (unsigned i = 0; i < 5; ++i) d.decode(8);
  }
  // The frame rate is passed on because it fixes the number of triples the section must hold.
  if (header_.hasCaptionData() && !ccData_.decode(header_.frameRate, d)) return false;
  if (header_.hasSvcInfo() && !svcInfo_.decode(d)) return false;
  return footer_.decode(d);
}

bool CaptionDistributionPacket::getCea608Data(unsigned char& f1a, unsigned char& f1b,
                                              unsigned char& f2a, unsigned char& f2b) const {
  // Without this test, triples kept from an earlier packet could be returned for one that has no
  // caption section.
  if (!header_.hasCaptionData()) return false;
  return ccData_.ccData.getCea608Data(f1a, f1b, f2a, f2b);
}

}  // namespace SMPTE_334M
