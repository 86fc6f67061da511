// AvcEs: the SEI units of the access unit, split into messages and read
// into the object's caches, and the queries that read those caches
// (timecode, picture structure, captions, AFD, bar data, VANC, IPV).
#include "codecs/avc/avces.h"

#include "foundation/messages.h"

namespace avcessei_detail {

// Turns the SEI units of a frame into cached side data and answers queries from it. ParseSeiRbsp
// loads one unit and calls ParseSei per message; ParseSei dispatches on the payload type, and the
// registered and unregistered branches dispatch again on their own subtype. The leaf parsers fill
// caches such as picTimingCache, ccData and vancCache, some of them indexed by codedPicture, so
// that member must be right before a unit is parsed. The queries check the mode or readiness
// first, parse the frame if that is still due, and then read the caches.
inline bool dbg(unsigned bit) { return AvcParseDebug.on(bit); }

// Bytes of the decoder consumed so far: a byte of which some bits were
// read counts as consumed, zero fill past the data counts as well.
unsigned long long consumed(BitDecoder const& r) {
  // The offset counts bytes already moved into the cache, so the whole bytes still waiting there
  // are taken off again. With offset 8, no zero fill and 13 bits cached, 13 / 8 is 1 and the
  // result is 7: the byte of which 5 bits remain counts as consumed.
  return r.getOffset() + r.getZeroPad() / 8 - r.getCacheSize() / 8;
}

// Skips n bytes after the bits of the byte in progress; false when the
// data do not hold them.
bool skipBytes(BitDecoder& r, unsigned long long n) {
  // The order matters: the rest of the current byte is dropped and the cache is handed back before
  // the decoder is asked how many bytes are left to skip.
  r.alignByte();
  r.pushBackCache();
  if (r.getZeroPad() != 0 || n > r.getUnparsedBytes()) return false;
  return r.skipBytes(n);
}

}  // namespace avcessei_detail

// ---- SEI parse ---------------------------------------------------------------------

bool AvcEs::ParseSeiRbsp(unsigned offset, unsigned length) {
  using avcessei_detail::consumed;
  using avcessei_detail::dbg;
  // The unit is copied into rbspDecoder with the emulation prevention bytes removed, so the
  // payload sizes below count bytes of the unescaped data.
  if (!loadRbsp(offset, length, "ParseSeiRbsp")) return false;
  if (dbg(DbgGeneral)) {
    debugMsg("Preparing to parse SEI RBSP Length=%u\n", static_cast<unsigned>(rbspDecoder.nOccupied()));
    if (dbg(DbgBufferContents)) {
      debugMsg("Raw RBSP Stream:\n");
      dumpRbspDecoder();
    }
  }
  unsigned long long before = consumed(rbspDecoder);
  for (;;) {
    if (!ParseSei(rbspDecoder)) {
      errorMsg("AvcEs::ParseSeiRbsp unable to parse SEI\n");
      return false;
    }
    unsigned long long now = consumed(rbspDecoder);
    // Each message has to move the reader forward by at least one byte; without this test a
    // message that consumed nothing would keep the loop running for ever.
    if (now <= before) return false;
    before = now;
    if (!MoreRbspData(rbspDecoder)) return true;
  }
}

bool AvcEs::ParseSei(BitDecoder& r) {
  using avcessei_detail::consumed;
  using avcessei_detail::dbg;
  // After the header, whichever parser runs may stop early. The code behind the switch then moves
  // the reader to the end of the payload, so a leaf parser need not consume all its bytes, but it
  // must not read beyond them.
  SeiMessage header;
  if (!header.decode(r)) {
    errorMsg("AvcEs::ParseSei unable to decode SEI\n");
    return false;
  }
  bool general = dbg(DbgGeneral);
  if (general)
    debugMsg("Found SEI Message Type=%d(%s)\n", static_cast<int>(header.getType()), SeiMessage::toString(header.getType()));
  // Taken after the header was decoded, so the payload size counts from here.
  unsigned long long start = consumed(r);
  bool result = true;
  switch (header.getType()) {
    case SeiMessage::seiUserDataUnregistered:
      result = ParseUnregistered(r);
      break;
    case SeiMessage::seiUserDataRegistered:
      // During detection the presence of this message is enough to set the format. The payload
      // stays unread and is skipped further down.
      if (parserMode == ModeDetect) {
        if (general) debugMsg("Skipping user_data_registered message while detecting bitstream format\n");
        bitstreamFormat = FormatRegistered;
      } else {
        if (general) debugMsg("Attempting to parse user_data_registered\n");
        result = ParseRegistered(r);
      }
      break;
    case SeiMessage::seiPicTiming:
      if (parserMode == ModeDetect) {
        if (general) debugMsg("Skipping pic_timing message while detecting bitstream format\n");
      } else if (ignorePicTimingErrors) {
        if (general) debugMsg("Skipping pic_timing message\n");
      } else {
        if (general) debugMsg("Attempting to parse timecode\n");
        if (!spsCache.sps.isValid() || !spsCache.sps.vui_parameters_present_flag)
          errorMsg("AvcEs::ParsePicTiming requires valid SPS\n");
        result = ParsePicTiming(r);
      }
      break;
    default:
      if (general) debugMsg("No parser for SEI type=%d\n", static_cast<int>(header.getType()));
      break;
  }
  // With start at 3 and a payload of 10 bytes the end is 13. A parser that stopped at 7 leaves 6
  // bytes to skip; one that stopped at 14 has read into the next message, which fails the parse
  // whatever the parser returned.
  unsigned long long end = start + header.getPayloadSize();
  unsigned long long at = consumed(r);
  if (at < end) {
    if (!avcessei_detail::skipBytes(r, end - at)) {
      errorMsg("AvcEs::ParseSei internal error\n");
      return false;
    }
  } else if (at > end) {
    errorMsg("AvcEs::ParseSei encountered an error while decoding SEI Message\n");
    return false;
  } else {
    // All bytes are consumed, but the last one may still hold unread bits. They are dropped so
    // that the next header starts on a byte boundary.
    r.alignByte();
  }
  return result;
}

bool AvcEs::ParsePicTiming(BitDecoder& r) {
  // The layout of the message depends on the VUI of the cached SPS, so the SPS has to be parsed
  // before this message is.
  PicTiming timing(frameRate);
  if (!timing.decode(r, spsCache.sps.vui)) {
    errorMsg("AvcEs::ParsePicTiming unable to decode pic timing\n");
    return false;
  }
  if (avcessei_detail::dbg(DbgTimecode)) {
    // The text is a new array that belongs to the caller, hence the delete[] after printing.
    char const* text = timing.toString();
    debugMsg("Found Pic_Timing message: {%s}\n", text);
    delete[] text;
  }
  // Entries are kept per coded picture, which lets GetTimecode and GetPicStruct ask for the first
  // or the second picture of the frame.
  if (!picTimingCache[codedPicture].AddEntry(timing)) {
    errorMsg("AvcEs::ParsePicTiming unable to add time code to cache\n");
    return false;
  }
  return true;
}

bool AvcEs::ParseRegistered(BitDecoder& r) {
  bool general = avcessei_detail::dbg(DbgGeneral);
  // Decoding the message reads its identification and leaves the reader at the user data, which
  // the parser chosen by type goes on with. A type without a parser returns true, so it does not
  // fail the frame.
  SeiUserDataRegistered message;
  if (!message.decode(r)) return false;
  if (general) debugMsg("Found ITU-T.35 Registered SEI Message Type=%d\n", static_cast<int>(message.getType()));
  if (message.getType() == SeiUserDataRegistered::kDTG1) {
    if (general) debugMsg("Attempting to parse AFD data\n");
    return ParseAfdUserData(r);
  }
  if (message.getType() == SeiUserDataRegistered::kGA94) {
    if (general) debugMsg("Attempting to parse ATSC user data\n");
    return ParseAtscUserData(r);
  }
  if (general) debugMsg("No parser for Registered SEI Message Type=%d\n", static_cast<int>(message.getType()));
  return true;
}

bool AvcEs::ParseAtscUserData(BitDecoder& r) {
  bool general = avcessei_detail::dbg(DbgGeneral);
  SeiUserDataRegistered::AtscUserData user;
  if (!user.decode(r)) return false;
  if (user.getType() == SeiUserDataRegistered::AtscUserData::TypeCcData) {
    if (general) debugMsg("Attempting to parse A/53 CC data\n");
    // Captions are kept for both coded pictures; GetClosedCaption merges the two later.
    return ccData[codedPicture].decode(r);
  }
  // There is a single barData for the frame and the first picture's value stands. Decoding the
  // second picture's would overwrite it.
  if (codedPicture == CodedPictureSecond) {
    if (general) debugMsg("Skipping 2nd coded picture A/53 bar data\n");
    return true;
  }
  if (general) debugMsg("Attempting to parse A/53 bar data\n");
  return barData.decode(r);
}

bool AvcEs::ParseAfdUserData(BitDecoder& r) {
  bool general = avcessei_detail::dbg(DbgGeneral);
  // As with bar data, the frame has one AFD value and it comes from the first coded picture.
  if (codedPicture == CodedPictureSecond) {
    if (general) debugMsg("Skipping 2nd coded picture AFD\n");
    return true;
  }
  if (!afdData.decode(r)) return false;
  if (general) {
    debugMsg("AFD %sactive\n", afdData.isActive() ? "" : "not ");
    if (afdData.isActive()) debugMsg("AFD = %x\n", afdData.getAFD());
  }
  return true;
}

bool AvcEs::ParseUnregistered(BitDecoder& r) {
  using avcessei_detail::dbg;
  SeiUserDataUnregistered message;
  if (!message.decode(r)) return false;
  bool general = dbg(DbgGeneral), internal = dbg(DbgInternal);
  if (general) debugMsg("Found Unregistered SEI Message Type=%d\n", static_cast<int>(message.getType()));
  switch (message.getType()) {
    case SeiUserDataUnregistered::KindProxyVanc:
      if (general) debugMsg("Attempting to parse vanc\n");
      return ParseProxyAnc(r);
    case SeiUserDataUnregistered::KindMarventa:
      if (general) debugMsg("Attempting to parse Marventa UserData\n");
      return ParseMarventaUd(r);
    case SeiUserDataUnregistered::KindIpv:
      if (internal) debugMsg("Attempting to parse IPV User Data\n");
      return ParseIpvUserData(r);
    case SeiUserDataUnregistered::KindPanasonicAvci:
      if (internal) debugMsg("Attempting to parse Panasonic User Data\n");
      return ParsePanasonicAvciUserData(r);
    // Returning true for an unknown kind leaves the skipping to ParseSei and lets the frame parse
    // go on.
    default:
      if (general) debugMsg("No parser for Unregistered SEI Message Type=%d\n", static_cast<int>(message.getType()));
      return true;
  }
}

bool AvcEs::ParseProxyAnc(BitDecoder& r) {
  ProxyVanc packet;
  if (!packet.decode(r)) return false;
  if (avcessei_detail::dbg(DbgGeneral))
    debugMsg("Found VANC Packet Line=%u, field=%d, DID=0x%02x, SDID=0x%02x, DC=%u\n", packet.getLineNumber(),
             static_cast<int>(packet.getFieldId()), packet.getDid(), packet.getSdid(), packet.getDataCnt());
  // A packet the cache does not take fails the message, and with it the parse of the whole SEI
  // unit.
  return vancCache.AddEntry(packet);
}

bool AvcEs::ParseIpvUserData(BitDecoder& r) {
  IpvSeiMessage::IpvPacket packet;
  if (!packet.decode(r)) {
    errorMsg("AvcEs::ParseSei unable to decode IPV SEI\n");
    return false;
  }
  return ipvCache.AddEntry(packet);
}

bool AvcEs::ParsePanasonicAvciUserData(BitDecoder& r) {
  SeiPanasonicAvciUserData message;
  if (!message.decode(r)) return false;
  if (message.getType() == SeiPanasonicAvciUserData::kVanc) {
    // In a mode that does not admit decoding, detection for instance, the VANC payload is passed
    // over and the cache stays as it is.
    if (!admits(ModeDecode)) return true;
    // The packet works on vancCache directly, so decoding it fills the cache. It needs the signal
    // type from avciType1, which means the type-1 message has to be decoded before this one.
    SeiPanasonicAvciUserData::Type2Packet packet(avciType1.getStype(), vancCache);
    if (!packet.decode(r)) return false;
    // The cache now mirrors the frame. Left dirty, it would make WriteAvciNalUnits write the same
    // packets back.
    vancCache.setDirty(false);
    return true;
  }
  if (!avciType1.decode(r)) {
    errorMsg("AvcEs::ParseSei unable to decode AVCI Type-1 SEI\n");
    return false;
  }
  // A valid type-1 message is what identifies the stream as AVC-Intra, and DetectPanasonicAvci
  // waits for exactly this change of format.
  if (!avciType1.isValid()) return false;
  bitstreamFormat = FormatAvcIntra;
  return true;
}

// The maker's user data carries nothing this library reads: it is skipped
// like any payload without a parser, so that frames carrying it can still
// be queried.
bool AvcEs::ParseMarventaUd(BitDecoder& r) {
  MarventaUserData data;
  // A payload that cannot be decoded is no error here; ParseSei skips what is left of it.
  if (!data.decode(r)) return true;
  if (avcessei_detail::dbg(DbgGeneral)) {
    debugMsg("Found Marventa Userdata Type=%d\n", static_cast<int>(data.getType()));
    debugMsg("No parser for Marventa User Data Type=%d\n", static_cast<int>(data.getType()));
  }
  return true;
}

bool AvcEs::ParseSceneChange(BitDecoder& r) {
  SceneChange value(false);
  return value.decode(r);
}

bool AvcEs::ParseFrameSynth(BitDecoder& r) {
  FrameSynth value(false);
  return value.decode(r);
}

bool AvcEs::DetectPanasonicAvci() {
  // Proxy is the assumption until the SEI parse shows otherwise. The test below looks at
  // bitstreamFormat again because ParsePanasonicAvciUserData changes it as a side effect.
  bitstreamFormat = FormatProxy;
  if (nalFraming != NalUnitEncoder::EncodePart10) return false;
  unsigned sei = 0, next = 0;
  NalUnitType type = NalUnspecified1;
  // The start of the following NAL unit bounds the SEI unit, so a frame in which nothing follows
  // it is not recognised.
  if (!FindNalUnit(NalSei, &sei) || !FindNextNal(&type, &next) || next <= sei) return false;
  if (!ParseNalUnit(sei, next - sei, parserMode) || bitstreamFormat != FormatAvcIntra) return false;
  if (avcessei_detail::dbg(DbgBitstreamDetect))
    debugMsg("AvcEs: Detected Panasonic AVCI (Signal Type = 0x%02x).\n", static_cast<unsigned>(avciType1.getStype()));
  return true;
}

// ---- Queries -------------------------------------------------------------------------

bool AvcEs::GetTimecode(VxTcData& tc, CodedPicture picture) {
  if (!checkParserMode(ModeDecode)) return false;
  if (avcessei_detail::dbg(DbgTimecode)) debugMsg("Searching for timecode\n");
  if (needsParse && !ParseFrame()) return false;
  // An AVC-Intra frame carries its time code in the type-1 data, one for the frame, so the picture
  // argument plays no part.
  if (bitstreamFormat == FormatAvcIntra) {
    tc = avciType1.getTimecode();
    return true;
  }
  // The argument indexes picTimingCache, so it is checked against the last valid value first.
  if (picture > CodedPictureSecond) return false;
  PicTiming* timing = picTimingCache[picture].GetNextEntry();
  if (!timing || !timing->hasValidTimecode(0)) return false;
  tc = timing->getTimecode(0);
  return true;
}

bool AvcEs::GetPicStruct(CodedPicture picture, PicTiming::Pic_Struct& out) {
  if (nalFraming == NalUnitEncoder::EncodeNone && !DetectBitstreamFormat()) return false;
  if (bitstreamFormat == FormatAvcIntra || picture > CodedPictureSecond) return false;
  if (!readyForQuery()) return false;
  // codedPicture still shows the picture the parse ended in. If that is not the second one, the
  // frame has no second picture to report on.
  if (picture == CodedPictureSecond && codedPicture != CodedPictureSecond) return false;
  // Peeking at entry 0 leaves the position used by GetNextEntry in GetTimecode alone.
  PicTiming const* first = picTimingCache[picture].GetNumEntries() ? picTimingCache[picture].PeekAtEntry(0) : nullptr;
  if (!first) return false;
  out = first->getPicStruct();
  return true;
}

bool AvcEs::GetClosedCaption(unsigned char* f1a, unsigned char* f1b, unsigned char* f2a, unsigned char* f2b) {
  bool cc = avcessei_detail::dbg(DbgClosedCaption);
  // Sources are tried in a fixed order: a caption distribution packet in VANC wins at once, then
  // Annex A packets, and only without either the ATSC caption data of the coded pictures.
  if (!readyForQuery()) return false;
  // Null output pointers are redirected here, so the code below can assign all four bytes without
  // testing each of them.
  unsigned char scratch[4];
  unsigned char& a1 = f1a ? *f1a : scratch[0];
  unsigned char& b1 = f1b ? *f1b : scratch[1];
  unsigned char& a2 = f2a ? *f2a : scratch[2];
  unsigned char& b2 = f2b ? *f2b : scratch[3];
  // 0xFF stands for no data, and a field that no source fills keeps it.
  a1 = b1 = a2 = b2 = 0xFF;
  bool annexA = false;
  // The iterator is the one GetVancPacket uses, so asking for captions moves the place of a packet
  // walk in progress.
  vancCache.ResetIter();
  while (AvcVanc* p = vancCache.GetNextEntry()) {
    if (p->getDid() != 0x61) continue;
    if (p->getSdid() == 0x01) {
      SMPTE_334M::CaptionDistributionPacket cdp;
      if (!cdp.decode(*p)) {
        if (cc) debugMsg("Failed to decode CEA-708, SMPTE 334M VANC Packet\n");
        continue;
      }
      if (cc) {
        debugMsg("Found CEA-708, SMPTE 334M VANC Packet:\n");
        Cea708CcData const& section = cdp.getCcDataSection().ccData;
        for (unsigned i = 0; i < section.getCcCount(); ++i) {
          char* text = section.getCcData(i).toString();
          debugMsg("  Triple[%02u] %s\n", i, text ? text : "");
          delete[] text;
        }
      }
      // A distribution packet without CEA-608 data does not end the search; the loop goes on to
      // the next VANC packet.
      if (cdp.getCea608Data(a1, b1, a2, b2)) return true;
    } else if (p->getSdid() == 0x02 && p->getDataCnt() >= 3) {
      unsigned char const* words = p->getPayload();
      // The top bit of the first byte selects the field: 0x80 goes to field 1, 0x0B to field 2.
      bool field1 = (words[0] & 0x80) != 0;
      (field1 ? a1 : a2) = words[1];
      (field1 ? b1 : b2) = words[2];
      if (cc)
        debugMsg("Found CEA-608, SMPTE 334M, Annex A VANC Packet:\n  Field %d, ccData1=0x%x,ccData2=0x%x\n",
                 field1 ? 1 : 2, words[1], words[2]);
      // The loop goes on because one such packet carries a single field, and the other field may
      // follow in a packet of its own.
      annexA = true;
    }
  }
  if (annexA) return true;
  bool result = ccData[0].getCea608Data(a1, b1, a2, b2);
  // A nonzero offset means the frame has a second coded picture, whose captions can fill fields
  // the first one left empty.
  if (secondPictureOffset) {
    unsigned char s1a = 0xFF, s1b = 0xFF, s2a = 0xFF, s2b = 0xFF;
    if (ccData[1].getCea608Data(s1a, s1b, s2a, s2b)) {
      // The first byte decides for the pair, with 0xFF and 0xFC counting as empty. If a1 is 0xFC
      // and s1a is 0x94, both bytes come from the second picture; if a1 is already 0x94, the first
      // picture's pair stays.
      if ((a1 == 0xFF || a1 == 0xFC) && s1a != 0xFF) {
        a1 = s1a;
        b1 = s1b;
      }
      if ((a2 == 0xFF || a2 == 0xFC) && s2a != 0xFF) {
        a2 = s2a;
        b2 = s2b;
      }
      result = true;
    }
  }
  if (cc && result)
    debugMsg("Found CEA-608 in ATSC A/72 packet%s:\n  Field 1, ccData1=0x%02x,ccData2=0x%02x\n"
             "  Field 2, ccData1=0x%02x,ccData2=0x%02x\n",
             secondPictureOffset ? "s" : "", a1, b1, a2, b2);
  return result;
}

Cea708CcData* AvcEs::GetCea708CcData(CodedPicture picture) {
  // The pointer leads into this object, which keeps ownership. No parse is started here, so the
  // data are those of the last one.
  return picture <= CodedPictureSecond ? &ccData[picture] : nullptr;
}

bool AvcEs::HasCea708CcData(CodedPicture picture) {
  // The range test comes first because picture is used as an index, and the frame must be ready
  // before validity means anything.
  return picture <= CodedPictureSecond && readyForQuery() && ccData[picture].isValid();
}

bool AvcEs::GetAfd(unsigned char& out) {
  VxVideoAspectRatio aspect = vxAspectRatioNone;
  if (!readyForQuery() || !GetAspectRatioInternal(aspect) || !afdData.isValid()) return false;
  // The AFD code goes into bits 3 and up, and bit 2 marks 16:9. Code 0xA gives 0x50 for 4:3 and
  // 0x54 for 16:9. With another aspect ratio the result is false and the byte is not to be used.
  out = static_cast<unsigned char>(afdData.getAFD() << 3);
  if (aspect == vxAspectRatio16x9) {
    out |= 0x04;
    return true;
  }
  return aspect == vxAspectRatio4x3;
}

bool AvcEs::HasAfd() { return readyForQuery() && afdData.isValid(); }

bool AvcEs::GetBarData(SeiUserDataRegistered::AtscUserData::BarData::BarPosition& position, unsigned short& first,
                       unsigned short& second) {
  if (!readyForQuery() || !barData.isValid()) return false;
  barData.getBarData(position, first, second);
  return true;
}

bool AvcEs::HasBarData() { return readyForQuery() && barData.isValid(); }

bool AvcEs::GetVancPacket(AvcVanc& out) {
  if (!checkParserMode(ModeDecode)) return false;
  if (avcessei_detail::dbg(DbgGeneral)) debugMsg("Searching for VANC Packets\n");
  if (needsParse && !ParseFrame()) return false;
  // Each call hands out the next cached packet, and false marks the end of the walk.
  AvcVanc* p = vancCache.GetNextEntry();
  if (!p) return false;
  // The ANC packet and its placement, whichever record format either side is.
  static_cast<AvcVanc&>(out) = *p;
  return true;
}

bool AvcEs::GetAncPackets(AncPacketsReceiver* receiver, VxFieldId field) {
  if (!checkParserMode(ModeDecode)) return false;
  if (avcessei_detail::dbg(DbgGeneral)) debugMsg("Searching for VANC Packets\n");
  if (needsParse && !ParseFrame()) return false;
  return vancCache.GetAncPackets(receiver, field);
}

bool AvcEs::HasAncData() { return readyForQuery() && vancCache.GetNumEntries() > 0; }

bool AvcEs::GetIpvData(IpvSeiMessage::IpvPacket& out) {
  if (avcessei_detail::dbg(DbgInternal)) debugMsg("Searching for IPV metadata\n");
  if (!readyForQuery()) return false;
  // Works like GetVancPacket: repeated calls walk through the IPV packets, which are copied out to
  // the caller.
  IpvSeiMessage::IpvPacket* p = ipvCache.GetNextEntry();
  if (!p) return false;
  out = *p;
  return true;
}
