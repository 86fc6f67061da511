// AvcEs: adding SEI messages, VANC and IPV data, time code and a changed
// SPS to an access unit, and producing the edited frame: a spliced
// scatter-gather list for proxy streams, the user-data areas overwritten in
// place for Panasonic AVC-Intra frames.
#include "codecs/avc/avces.h"

#include <cstring>

#include "foundation/messages.h"

namespace avceswrite_detail {

// Collects edits to a frame and then produces the edited frame. For proxy streams messages gather
// in seiEncoder, CauterizeSeiBuffer wraps them into a NAL unit in nalEncoder, and WriteNalUnits
// splices that unit in front of the first coded slice by building a new scatter-gather list. For
// AVC-Intra, time code and VANC packets go into avciType1 and vancCache, and WriteNalUnits
// overwrites fixed areas of the frame without changing its size. The splicing helpers at the end
// move list entries, not the stream bytes they point to.
inline bool dbg(unsigned bit) { return AvcParseDebug.on(bit); }

// Whether the bytes hold 00 00 followed by 00, 01, 02 or 03: written into a
// frame without emulation prevention they would end the NAL unit early or
// break it.
bool holdsStartCodeEmulation(unsigned char const* p, unsigned n) {
  // Written as i + 2 < n because n - 2 would wrap round for fewer than two bytes. 00 00 02 is a
  // hit, 00 00 04 is not.
  for (unsigned i = 0; i + 2 < n; ++i)
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] <= 3) return true;
  return false;
}

}  // namespace avceswrite_detail

// ---- Collecting SEI messages ------------------------------------------------------

bool AvcEs::AddSeiMessage(SeiMessage& message) {
  if (!checkParserMode(ModeEncode)) return false;
  // Room is checked first, so a message that does not fit is refused before any of it is written.
  // An accepted message waits in seiEncoder until CauterizeSeiBuffer is called.
  if (seiEncoder.spaceAvailable() < message.size()) return false;
  return seiEncoder.addMessage(message);
}

bool AvcEs::CauterizeSeiBuffer() {
  if (avceswrite_detail::dbg(DbgGeneral)) debugMsg("Cauterizing RBSP Buffer\n");
  // WriteNalUnits looks at nalEncoder only, so messages not passed through here stay out of a
  // proxy frame. The SEI buffer is emptied after success alone; on failure the messages are still
  // there.
  if (!nalEncoder.addRbsp(seiEncoder)) return false;
  seiEncoder.reset();
  return true;
}

bool AvcEs::AddTimecode(PicTiming& timing) {
  if (!checkParserMode(ModeEncode)) return false;
  if (avceswrite_detail::dbg(DbgTimecode)) {
    char const* text = timing.toString();
    debugMsg("Adding pic_timing: {%s}\n", text);
    delete[] text;
  }
  // In a proxy stream the time code travels as a pic_timing message of its own, while AVC-Intra
  // has a fixed place for it in the type-1 data.
  if (bitstreamFormat != FormatAvcIntra) return AddSeiMessage(timing);
  // The type-1 data take a complete time code, so one with parts missing is refused and the stored
  // one stays.
  if (timing.isPartialTimecode(0)) {
    errorMsg("AvcEs::AddTimecode: Unable to set timecode from partial timecode.");
    return false;
  }
  return SetTimecode(timing.getTimecode(0));
}

bool AvcEs::AddVancPacket(AvcVanc& packet) { return checkParserMode(ModeEncode) && EncodeVancPacket(packet); }

bool AvcEs::AddVancPacket(unsigned line, AvcVanc::FieldId field, AvcVanc::SampleSpace space, unsigned char did,
                          unsigned char sdid, unsigned char const* data, unsigned char count) {
  if (!checkParserMode(ModeEncode) || !data) return false;
  if (avceswrite_detail::dbg(DbgGeneral)) debugMsg("Adding VANC Packet\n");
  // The packet record depends on the format, and a stream of neither kind gets no packet at all.
  if (bitstreamFormat == FormatProxy) {
    ProxyVanc packet(line, field, space, did, sdid, data, count);
    return EncodeVancPacket(packet);
  }
  if (bitstreamFormat == FormatAvcIntra) {
    AvciVanc packet(line, field, space, did, sdid, data, count);
    return EncodeVancPacket(packet);
  }
  return false;
}

bool AvcEs::EncodeVancPacket(AvcVanc& packet) {
  if (bitstreamFormat == FormatProxy) {
    // A proxy packet becomes an SEI message at once; an AVC-Intra packet is only cached, since all
    // of them are written together as one area.
    SeiProxyVancData message(&packet);
    return AddSeiMessage(message);
  }
  if (bitstreamFormat == FormatAvcIntra) {
    // The VANC area has a fixed size set by the signal type. With 100 bytes of room and 90 in use,
    // a packet of 10 still fits and one of 11 is refused. The sum is formed in 64 bits so that it
    // cannot wrap.
    unsigned room = SeiPanasonicAvciUserData::Type2Packet::vancPayloadSize(avciType1.getStype());
    if (0ull + vancCache.GetTotalVancSize() + packet.size() > room) return false;
    return vancCache.AddEntry(packet);
  }
  return false;
}

bool AvcEs::AddAncPackets(AncPacketsSource const* source) {
  if (!checkParserMode(ModeEncode)) return false;
  // A null source counts as one with no packets, and the call succeeds.
  unsigned n = source ? source->GetPacketCount() : 0;
  for (unsigned i = 0; i < n; ++i) {
    AncPacketsSource::AncPacketInfo info = source->GetPacket(i);
    // Entries without data, or not marked as both VANC and luma, are passed over without failing
    // the call.
    if (!info.data || !info.vanc || !info.luma) continue;
    bool ok = false;
    if (bitstreamFormat == FormatProxy) {
      ProxyVanc packet(info);
      ok = EncodeVancPacket(packet);
    } else if (bitstreamFormat == FormatAvcIntra) {
      AvciVanc packet(info);
      ok = EncodeVancPacket(packet);
    }
    // Stops at the first packet that is refused; those added before it stay added.
    if (!ok) return false;
  }
  return true;
}

bool AvcEs::AddIpvUserData(ShotChangeLibrary::ShotChangeChannel const* metrics, unsigned sampleNumber, VxTcData tc,
                           VxFieldRate fieldRate, char const* originator, IpvSeiMessage::ModLevelType modLevel) {
  // IPV data travel as an SEI message of their own, which is offered for proxy streams alone.
  if (!checkParserMode(ModeEncode) || bitstreamFormat != FormatProxy) return false;
  IpvSeiMessage::IpvPacket packet(metrics, sampleNumber, tc, fieldRate, originator, modLevel);
  IpvSeiMessage message(&packet);
  return seiEncoder.addMessage(message);
}

bool AvcEs::AddIpvBlackFrameData(VxFieldRate fieldRate, char const* originator) {
  ShotChangeLibrary::ShotChangeChannel metrics[3];
  static unsigned const second[3] = {16, 128, 128};
  for (unsigned i = 0; i < 3; ++i) metrics[i].words[1] = second[i];
  // Hours 25: IPV's mark of a frame without time code.
  VxTcData tc;
  tc.Init();
  // Clears the four bits from bit 16 and the two bits from bit 24, then puts 5 and 2 there, the
  // units and tens digits of hour 25. The other bits stay as Init left them.
  tc.SetHighWord((tc.HighWord() & ~(0xFu << 16) & ~(0x3u << 24)) | 5u << 16 | 2u << 24);
  return AddIpvUserData(metrics, 0, tc, fieldRate, originator, static_cast<IpvSeiMessage::ModLevelType>(3));
}

bool AvcEs::AddMarventaUserData(MarventaUserData::DataType, unsigned char const* data, unsigned) {
  if (!checkParserMode(ModeEncode) || bitstreamFormat == FormatAvcIntra || !data) return false;
  return notImplemented("AddMarventaUserData");
}

// ---- AVC-Intra data ------------------------------------------------------------------

bool AvcEs::SetTimecode(VxTcData const& tc) {
  if (!checkParserMode(ModeEncode) || bitstreamFormat != FormatAvcIntra) return false;
  // Only the stored type-1 data change here; the frame gets them when WriteAvciNalUnits finds the
  // data dirty.
  avciType1.setTimecode(tc);
  return true;
}

bool AvcEs::ClearVancPackets() {
  if (!checkParserMode(ModeEncode) || bitstreamFormat != FormatAvcIntra) return false;
  vancCache.Reset();
  // An empty cache has to be written too, or the packets already in the frame would remain. The
  // mark is set after Reset so that it describes the emptied cache.
  vancCache.setDirty(true);
  return true;
}

// ---- Producing the frame ---------------------------------------------------------------

bool AvcEs::WriteNalUnits(simpleSgl_s* out, unsigned* outCount, unsigned capacity) {
  if (!checkParserMode(ModeEncode)) return false;
  // The AVC-Intra frame is edited in place, so the output list and its count are not touched and
  // may be null.
  if (bitstreamFormat == FormatAvcIntra) return WriteAvciNalUnits();
  if (!out || !outCount || capacity == 0) return false;
  unsigned slice = 0;
  if (!Seek(0, 0, true)) return false;
  // The search position goes back together with the stream position, so that the first coded slice
  // of the frame is found and not a later one.
  nextNalOffset = 0;
  if (!FindCodedSlice(&slice)) return false;
  if (avceswrite_detail::dbg(DbgGeneral))
    debugMsg("AvcEs::WriteNalUnits: inserting NAL units at stream offset 0x%02x\n", slice);
  if (!Seek(slice, 0, true)) return false;
  unsigned count = 0, within = 0;
  simpleSgl_s const* list = GetSgList(&count);
  // Gives the list entry that holds the slice's first byte, and in within how far into the entry
  // it lies.
  simpleSgl_s const* entry = GetSection(slice, &within);
  if (!list || count == 0 || !entry || entry >= list + count) return false;
  bool ok;
  if (nalEncoder.nOccupied() > 0) {
    simpleSgl_s sei;
    // The new entry points into the encoder's own buffer without a copy, so nalEncoder must keep
    // its contents for as long as the output list is in use.
    sei.start = nalEncoder.getBufferStart();
    sei.length = nalEncoder.nOccupied();
    // A slice at the start of an entry needs one extra entry. Otherwise the entry is split: 1000
    // bytes with the slice at 40 become 40 bytes, the SEI unit and 960 bytes.
    ok = within == 0 ? insertSgl(list, count, entry, out, capacity, &sei, outCount)
                     : splitInsertSgl(list, count, entry, entry->start + within, &sei, out, capacity, outCount);
  } else {
    // With no SEI data the list is copied as it is, which still allows the SPS to be exchanged
    // afterwards.
    ok = capacity >= count;
    if (ok) {
      memcpy(out, list, count * sizeof(simpleSgl_s));
      *outCount = count;
    }
  }
  // Done last, on the output list. The SEI unit went in at the first slice, so an SPS ahead of
  // that slice still lies at its recorded offset.
  if (ok && spsCache.sps.isValid() && spsCache.modified) ok = replaceSps(out, outCount, capacity);
  return ok;
}

// Part 10 keeps the old SPS's start code and header byte and replaces the
// bytes after them. Part 15 cannot: the length field in front of the unit
// must announce the new size, so the whole unit goes from its length field
// on and the new unit, length field included, takes its place.
bool AvcEs::replaceSps(simpleSgl_s* out, unsigned* outCount, unsigned capacity) {
  using avceswrite_detail::dbg;
  spsEncoder.reset();
  // The encoder may already hold SEI units that the output list points to, so the new SPS is
  // appended behind them and starts here.
  unsigned before = nalEncoder.nOccupied();
  bool ok = spsEncoder.addMessage(spsCache.sps) && nalEncoder.addRbsp(spsEncoder);
  if (!ok) {
    errorMsg("Unable add SPS RBSP data\n");
    // Cleared on failure as well, so a change is tried once and not again with the next write.
    spsCache.modified = false;
    return false;
  }
  unsigned added = nalEncoder.nOccupied() - before;
  // The size of the start code or length field, plus the single NAL header byte.
  unsigned header = nalEncoder.getPrefixSize() + 1;
  if (header <= 1) errorMsg("NAL Encoder prefix size is zero\n");
  simpleSgl_s replacement;
  unsigned cutOffset = spsCache.offset, cutLength = spsCache.length;
  if (nalFraming == NalUnitEncoder::EncodePart15) {
    // The recorded offset points behind the old header. With a 4-byte length field and an SPS at
    // 105, the cut starts at 100 and is 5 bytes longer than the recorded length.
    unsigned oldHeader = prefixSize + 1;
    replacement.start = nalEncoder.getBufferStart() + before;
    replacement.length = added;
    cutOffset = spsCache.offset >= oldHeader ? spsCache.offset - oldHeader : 0;
    cutLength = spsCache.length + oldHeader;
  } else {
    // With a 4-byte prefix and 30 bytes added, the first 5 are left out and 25 go in. The cap
    // keeps the subtraction below from wrapping.
    unsigned skip = header < added ? header : added;
    replacement.start = nalEncoder.getBufferStart() + before + skip;
    replacement.length = added - skip;
  }
  if (dbg(DbgGeneral)) {
    debugMsg("Adding new SPS SGL, size%lu, sps.sz:%u\n", static_cast<unsigned long>(replacement.length),
             spsCache.sps.size());
    if (dbg(DbgBufferContents)) {
      for (uint64_t i = 0; i < replacement.length; ++i) debugMsg("0x%02x ", replacement.start[i]);
      debugMsg("\n");
    }
  }
  unsigned index = 0;
  // The cut comes first because it reports the index at which the list now has its gap, and that
  // is where the replacement goes.
  ok = cutSgl(out, outCount, capacity, cutOffset, cutLength, &index);
  if (!ok)
    errorMsg("Unable to cut SGL for SPS data\n");
  else if (!(ok = insertSgl(out, capacity, outCount, index, &replacement)))
    errorMsg("Unable to insert SPS SGL data\n");
  spsCache.modified = false;
  return ok;
}

bool AvcEs::writeAvciArea(unsigned extra, char const* what) {
  if (!Seek(0, 0, true)) return false;
  nextNalOffset = 0;
  unsigned sei = 0;
  if (!FindNalUnit(NalSei, &sei)) return false;
  // The area starts behind the SEI unit's prefix and header byte. For a unit at 100 with a 4-byte
  // prefix and no extra, that is 105. prefixSize is read after the search because it belongs to
  // the unit found.
  unsigned long long at = 0ull + sei + prefixSize + 1 + extra;
  unsigned n = seiEncoder.nOccupied();
  // Checked before the write, since the area must lie inside the existing frame, whose size stays
  // the same.
  if (at + n > GetNumBytes()) {
    errorMsg("AvcEs::WriteAvciNalUnits: %s area of %u bytes at %llu runs past the frame (%u bytes)\n", what, n, at,
             GetNumBytes());
    return false;
  }
  return Seek(static_cast<unsigned>(at), 0, false) && Write(seiEncoder.getBufferStart(), n);
}

bool AvcEs::WriteAvciNalUnits() {
  // The searches and writes below move the stream position; it is put back once everything is
  // written.
  unsigned saved = GetOffset(nullptr);
  // Each area is written only if its data changed, so an unedited frame keeps its bytes.
  if (vancCache.isDirty()) {
    SeiPanasonicAvciUserData::Type2Packet packet(avciType1.getStype(), vancCache);
    SeiPanasonicAvciUserData message(&packet);
    seiEncoder.reset();
    if (!seiEncoder.addMessage(message) || !seiEncoder.cauterize()) return false;
    // The area is written as it is, without emulation prevention: data that
    // would form a start code are refused and the frame stays as it was.
    if (avceswrite_detail::holdsStartCodeEmulation(seiEncoder.getBufferStart(), seiEncoder.nOccupied())) {
      errorMsg("AvcEs::WriteAvciNalUnits: VANC data would form a start code, not written\n");
      return false;
    }
    // The second SEI unit starts 501 bytes after the first one's header and
    // has a header of the same size.
    unsigned header = 0;
    {
      unsigned sei = 0;
      if (!Seek(0, 0, true)) return false;
      nextNalOffset = 0;
      if (!FindNalUnit(NalSei, &sei)) return false;
      header = prefixSize + 1;
    }
    // writeAvciArea already adds the first unit's header, and this adds the second one's. With a
    // 4-byte prefix the area begins 5 + 5 + 501 = 511 bytes after the first SEI unit.
    if (!writeAvciArea(header + 501, "VANC")) return false;
  }
  if (avciType1.isDirty()) {
    SeiPanasonicAvciUserData message(&avciType1);
    // The encoder is shared with the VANC step above, so its contents have to go before the type-1
    // message is built.
    seiEncoder.reset();
    if (!seiEncoder.addMessage(message) || !seiEncoder.cauterize()) return false;
    if (!writeAvciArea(0, "UMID")) return false;
  }
  Seek(saved, 0, true);
  return true;
}

// ---- Scatter-gather splicing --------------------------------------------------------------

bool AvcEs::insertSgl(simpleSgl_s const* src, unsigned srcCount, simpleSgl_s const* before, simpleSgl_s* out,
                      unsigned capacity, simpleSgl_s* entry, unsigned* outCount) {
  // The output must be a different array from the source: out[k] is stored before the source's
  // tail is copied, so sharing one array would lose entry k.
  if (!src || !before || !out || !entry || !outCount) return false;
  // The result has one entry more than the source, and before must point at an existing entry, so
  // this overload cannot append.
  if (capacity <= srcCount || before < src || before >= src + srcCount) return false;
  unsigned k = static_cast<unsigned>(before - src);
  memmove(out, src, k * sizeof(simpleSgl_s));
  out[k] = *entry;
  memmove(out + k + 1, src + k, (srcCount - k) * sizeof(simpleSgl_s));
  *outCount = srcCount + 1;
  return true;
}

bool AvcEs::insertSgl(simpleSgl_s* list, unsigned capacity, unsigned* count, unsigned index, simpleSgl_s* entry) {
  if (!list || !count || !entry) return false;
  if (*count >= capacity || index > *count) return false;
  // Works within one array, so the tail moves up before the new entry is stored. An index equal to
  // the count moves nothing and appends.
  memmove(list + index + 1, list + index, (*count - index) * sizeof(simpleSgl_s));
  list[index] = *entry;
  ++*count;
  return true;
}

bool AvcEs::splitSgl(simpleSgl_s const* entry, simpleSgl_s* first, simpleSgl_s* second, unsigned char* at) {
  if (!entry || !first || !second || !at) return false;
  uint32_t k = static_cast<uint32_t>(at - entry->start);
  // Both parts must hold at least one byte, so a split at the very start or end of an entry is
  // refused.
  if (entry->length <= 1 || k < 1 || k > entry->length - 1) return false;
  // A copy is taken first, which lets either output be the entry being split.
  simpleSgl_s whole = *entry;
  first->start = whole.start;
  first->length = k;
  second->start = whole.start + k;
  second->length = whole.length - k;
  return true;
}

bool AvcEs::splitInsertSgl(simpleSgl_s const* src, unsigned srcCount, simpleSgl_s const* split, unsigned char* at,
                           simpleSgl_s* entry, simpleSgl_s* out, unsigned capacity, unsigned* outCount) {
  if (!src || !split || !at || !entry || !out || !outCount) return false;
  if (0ull + capacity < 0ull + srcCount + 2 || split < src || split >= src + srcCount) return false;
  simpleSgl_s first, second;
  // Split before anything is copied, so a refused split leaves the output list untouched. The
  // result has two entries more than the source, for the new entry and the second half.
  if (!splitSgl(split, &first, &second, at)) return false;
  unsigned k = static_cast<unsigned>(split - src);
  memmove(out, src, k * sizeof(simpleSgl_s));
  out[k] = first;
  out[k + 1] = *entry;
  out[k + 2] = second;
  memmove(out + k + 3, src + k + 1, (srcCount - k - 1) * sizeof(simpleSgl_s));
  *outCount = srcCount + 2;
  return true;
}

namespace avceswrite_detail {

// Splits entry i of the list at k bytes into it; the entries behind it move
// up one place.
bool splitAt(simpleSgl_s* list, unsigned* count, unsigned i, uint64_t k) {
  // Capacity is not checked here; cutSgl makes sure of the room before it starts.
  simpleSgl_s first, second;
  if (!AvcEs::splitSgl(list + i, &first, &second, list[i].start + k)) return false;
  memmove(list + i + 2, list + i + 1, (*count - i - 1) * sizeof(simpleSgl_s));
  list[i] = first;
  list[i + 1] = second;
  ++*count;
  return true;
}

}  // namespace avceswrite_detail

// Removes a byte range from the list by splitting the entries at its two ends and closing the gap
// between them. The index returned is where the first entry behind the gap now stands, ready for
// an insert.
bool AvcEs::cutSgl(simpleSgl_s* list, unsigned* count, unsigned capacity, unsigned offset, unsigned length,
                   unsigned* index) {
  using avceswrite_detail::splitAt;
  if (!list || !count) return false;
  // The two splits can make the list two entries longer before the cut ones are removed, so that
  // room is demanded at the start.
  if (0ull + capacity <= 0ull + *count + 2) return false;
  unsigned i = 0;
  uint64_t left = offset;
  while (i < *count && left >= list[i].length) left -= list[i++].length;
  if (i >= *count) return false;
  // A cut that starts inside an entry keeps the front part, and the entries to remove begin with
  // the back part.
  if (left > 0) {
    if (!splitAt(list, count, i, left)) return false;
    ++i;
  }
  unsigned first = i;
  if (index) *index = first;
  left = length;
  while (left > 0) {
    // The list ends before the range does, so the cut fails; splits made up to here remain in the
    // list.
    if (i >= *count) return false;
    if (left >= list[i].length) {
      left -= list[i++].length;
    } else {
      if (!splitAt(list, count, i, left)) return false;
      ++i;
      left = 0;
    }
  }
  // Take entries of 100, 200 and 50 bytes and a cut of 30 at 120. The second entry is split into
  // 20, 30 and 150, the 30 is dropped, and the list becomes 100, 20, 150, 50 with index 2.
  memmove(list + first, list + i, (*count - i) * sizeof(simpleSgl_s));
  *count -= i - first;
  return true;
}
