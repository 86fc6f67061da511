/*
 * Reads and writes captions, timecode, VANC, AFD and IPV metadata held in the AVC access units of
 * one video track, frame by frame. accessClipData primes the parser, finds the coded sample behind
 * each display frame, reads it into the frame buffer and hands it to accessFrameData, which picks
 * the reader or writer for the data type. Readers append to the user buffer; writers change the
 * access unit in the frame buffer, which accessClipData then stores back in the clip. The parser,
 * its one-entry scatter list and the frame buffer are shared by the whole request, so the parser
 * has to be pointed at each newly read sample before use. Only VANC and timecode have working
 * writers, and both accept AVC-Intra alone.
 */
#include "clipdata/avcclipdata.h"

#include <cstring>
#include <new>

#include "codecs/avc/captiondata.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "mediatimecode.h"
#include "mediaclipparam.h"
#include "mediatrackdesc.h"

namespace {

// The text goes through "%s" instead of serving as the format itself, so a percent sign inside it
// is printed and not taken for a conversion.
OpResult avcFail(ClipDataError code, char const* function, unsigned line, char const* text = nullptr) {
  if (!text) return clipDataFail(code, function, line);
  return clipDataFail(code, function, line, "%s", text);
}

struct RateRow {
  MediaVideoRate clip;
  VxFrameRate parser;
};

// A clip rate without a row here comes out of parserRate as vxFrmRateInvalid, and primeParser then
// refuses the whole request. Supporting another rate means adding its row.
constexpr RateRow kParserRates[] = {
    {videoRate25, vxFrmRate25},
    {videoRate2997, vxFrmRate2997},
    {videoRate50, vxFrmRate50},
    {videoRate5994, vxFrmRate5994},
};

// For these types primeParser insists on a sequence parameter set and walks back through earlier
// frames to find one, unless the stream is AVC-Intra. The other types make do without it.
bool needsTiming(VxPlrClipDataType t) {
  switch (t) {
    case vxPlrClipDataTimecode:
    case vxPlrClipDataUserBits:
    case vxPlrClipDataTimecodeUserBits:
    case vxPlrClipDataTcRecord:
    case vxPlrClipDataClipTimecode:
    case vxPlrClipDataEssenceTimecode:
    case vxPlrClipDataAfd:
      return true;
    default:
      return false;
  }
}

ClipPlayReq playReq(unsigned track, unsigned long long frame) {
  return ClipPlayReq(vxPlrTrackVideo, track, frame, 0, PlayRate(PlayRate::Integer(1)));
}

// The most frames priming walks back to find an I picture.
constexpr unsigned kMaxPrimeSteps = 1024;

}  // namespace

// A missing track is not reported here: videoRate_ just keeps its initial value, and the request
// can fail later, when accessClipData looks up the frame or primeParser looks up the rate.
AvcClipData::AvcClipData(CClipFile& clip, FrameDataRequest const& request) : ClipData(clip, request) {
  if (MediaTrackDesc* track = clip.getTrack(vxPlrTrackVideo, request.track))
    videoRate_ = track->getParam().videoRate;
}

AvcClipData::~AvcClipData() {}

// The answer does not depend on the direction of the request. Captions, AFD and IPV metadata are
// listed because they can be read, though their write methods refuse with clipDataBadDataType.
bool AvcClipData::isDataSupported(VxPlrClipDataType type) const {
  switch (type) {
    case vxPlrClipDataCcField1:
    case vxPlrClipDataCcField2:
    case vxPlrClipDataCcBothFields:
    case vxPlrClipDataTimecode:
    case vxPlrClipDataUserBits:
    case vxPlrClipDataTimecodeUserBits:
    case vxPlrClipDataTcRecord:
    case vxPlrClipDataVanc:
    case vxPlrClipDataCcA53:
    case vxPlrClipDataClipTimecode:
    case vxPlrClipDataEssenceTimecode:
    case vxPlrClipDataAfd:
    case vxPlrClipDataIpvMetadata:
      return true;
    default:
      return false;
  }
}

VxFrameRate AvcClipData::parserRate(MediaVideoRate rate) {
  for (RateRow const& r : kParserRates)
    if (r.clip == rate) return r.parser;
  return vxFrmRateInvalid;
}

OpResult AvcClipData::accessClipData() {
  // An empty or negative range counts as success and touches neither the clip nor the parser.
  if (getNumFrames() <= 0) return OpResult();
  ClipSampleInMovie sample;
  if (!getClipFile().getMediaInfo(playReq(getTrackNum(), getStartFrame()), sample))
    return avcFail(clipDataInternalError, "accessClipData", __LINE__);
  // Priming comes before the choice of loop below, so the parser exists whether the frames are
  // walked here or by the base class.
  OpResult r = primeParser(sample);
  if (!r) return r;
  if (sample.sequenceCoding == 0) return ClipData::accessClipData();

  // The sum is made in 64 bits so that a start near the top of its type cannot wrap, and the
  // signed type lets a reordered position below zero be noticed.
  long long const end = static_cast<long long>(getStartFrame()) + getNumFrames();
  for (long long f = getStartFrame(); f < end; ++f) {
    // Fresh records each time: the clip does not clear every field of a
    // record it fills (the bytes put ahead of a sample among them).
    sample = ClipSampleInMovie();
    if (!getClipFile().getMediaInfo(playReq(getTrackNum(), static_cast<unsigned long long>(f)), sample)) {
      FormatStr text("getMediaInfo failed for frame %lld\n", f);
      return avcFail(clipDataInternalError, "accessClipData", __LINE__, text.get());
    }
    // The display frame: timecode read from or written to the clip is its.
    setClipMovieInfo(sample);
    // The offset leads from the display position to the coded one: for display frame 10 with an
    // offset of 2, the record of frame 12 is fetched and its bytes are read, while the clip movie
    // info stays that of frame 10. An unknown offset is treated like zero, so the frame is read at
    // its own position.
    int const shift = sample.info.getTemporalOffset();
    if (shift != 0 && shift != SampleInfo::kUnknownOffset) {
      long long const coded = f + shift;
      sample = ClipSampleInMovie();
      if (coded < 0 || !getClipFile().getMediaInfo(playReq(getTrackNum(), static_cast<unsigned long long>(coded)),
                                                    sample)) {
        FormatStr text("getMediaInfo failed for reordered frame %lld\n", coded);
        return avcFail(clipDataInternalError, "accessClipData", __LINE__, text.get());
      }
    }
    unsigned size = 0;
    r = readFrame(sample, size);
    if (!r) {
      FormatStr text("failed to read frame %lld\n", f);
      OpResult fail = avcFail(clipDataInternalError, "accessClipData", __LINE__, text.get());
      // The reader's note is copied into the new result before r is discarded; the other way round
      // its text would be lost.
      if (r.getNote() && r.getNote()->getText()) fail.prefixNote(r.getNote()->getText());
      r.discard();
      return fail;
    }
    // This is the place of the coded sample, not of the display frame, because sample was replaced
    // above when the frame was reordered. The write-back below uses the same offset.
    unsigned long long const offset = sample.chunks[0].offset;
    r = accessFrameData(offset, size);
    if (!r) {
      FormatStr text("AvcClipData::accessClipData: unable to access frame data for frame %lld\n", f);
      r.appendNote(text.get());
      // A more exact code set further down, such as clipDataBufferTooSmall, is kept; the general
      // one is filled in only when none was set.
      if (getRetCode() == clipDataOk) setRetCode(clipDataInternalError);
      return r;
    }
    // The same number of bytes goes back as was read, so a writer has to fit its changes into the
    // existing sample. Frames are stored one at a time: when a later frame fails, the earlier ones
    // stay changed.
    if (!isExtract()) {
      r = writeClipFrameData(offset, size);
      if (!r) {
        r.discard();
        return avcFail(clipDataInternalError, "accessClipData", __LINE__);
      }
    }
  }
  return OpResult();
}

// Describes the first size bytes of the frame buffer to the parser, refusing a missing buffer or a
// size beyond it. list_ is a member because the parser is given its address, so it must not be a
// local that ends with this call.
bool AvcClipData::pointParser(AvcEs& es, unsigned size, bool reset) {
  if (!getFrameBuffer() || size > getFrameBufferSize()) return false;
  list_.start = getFrameBuffer();
  list_.length = size;
  if (reset) es.Reset(false);
  return es.SetSgList(&list_, 1, false);
}

// Creates the parser on the first sample and, where timing matters, feeds it earlier samples until
// it has a sequence parameter set. The sample is taken by value since the walk overwrites it,
// leaving the caller's record of the start frame intact. An existing parser is kept as it is.
OpResult AvcClipData::primeParser(ClipSampleInMovie sample) {
  if (parser_) return OpResult();
  VxFrameRate const rate = parserRate(videoRate_);
  if (rate == vxFrmRateInvalid) return avcFail(clipDataInternalError, "primeParser", __LINE__);
  bool const timing = needsTiming(getDataType());
  // Frames before the start are looked at, nearest first, for an I picture.
  long long earlier = static_cast<long long>(getStartFrame());
  for (unsigned step = 0;; ++step) {
    unsigned size = 0;
    OpResult r = readFrame(sample, size);
    if (!r) {
      r.discard();
      return avcFail(clipDataInternalError, "primeParser", __LINE__);
    }
    if (!parser_) {
      list_.start = getFrameBuffer();
      list_.length = size;
      // The list must be filled before this call, since the constructor receives it. The nothrow
      // form turns a failed allocation into an error result instead of an exception.
      parser_.reset(new (std::nothrow) AvcEs9kBuffer(&list_, 1, rate, false, 0xFFFFFFFFu));
      if (!parser_) return avcFail(clipDataInternalError, "primeParser", __LINE__);
    } else if (!pointParser(*parser_, size, true)) {
      return avcFail(clipDataInternalError, "primeParser", __LINE__);
    }
    if (parser_->HasSPS()) return OpResult();
    // Without a sequence parameter set the parser is told to overlook picture timing errors, which
    // do not matter to data that needs no timing. AVC-Intra takes this way even for timecode, so
    // no earlier frame is read for it.
    if (!timing || parser_->GetBitstreamFormat() == AvcEs::FormatAvcIntra) {
      parser_->IgnorePicTimingErrors(true);
      return OpResult();
    }
    // A start on a P or B picture: the sequence parameter set comes with
    // the I picture that opens its group, found by walking back. Once
    // parsed it serves every frame of the request, whichever is asked.
    do {
      // Running out of frames before frame 0, or reaching the step limit, fails the request rather
      // than going on without the parameter set.
      if (--earlier < 0 || step >= kMaxPrimeSteps) return avcFail(clipDataInternalError, "primeParser", __LINE__);
      sample = ClipSampleInMovie();
      if (!getClipFile().getMediaInfo(playReq(getTrackNum(), static_cast<unsigned long long>(earlier)), sample))
        return avcFail(clipDataInternalError, "primeParser", __LINE__);
      ++step;
    } while (sample.info.getEncoding() != codingI && step < kMaxPrimeSteps);
  }
}

// The offset is not needed here because the sample is already in the frame buffer; accessClipData
// uses it for storing the sample afterwards.
OpResult AvcClipData::accessFrameData(unsigned long long, unsigned size) {
  if (!parser_) return avcFail(clipDataInternalError, "accessFrameData", __LINE__);
  AvcEs& es = *parser_;
  // The parser sees the bytes read, never more of the buffer.
  if (!pointParser(es, size, true)) return avcFail(clipDataInternalError, "accessFrameData", __LINE__);
  bool const extract = isExtract();
  switch (getDataType()) {
    case vxPlrClipDataCcField1:
    case vxPlrClipDataCcField2:
    case vxPlrClipDataCcBothFields:
    case vxPlrClipDataCcA53:
      return extract ? readClosedCaptioning(es) : writeClosedCaptioning(es);
    case vxPlrClipDataTimecode:
    case vxPlrClipDataUserBits:
    case vxPlrClipDataTimecodeUserBits:
    case vxPlrClipDataTcRecord:
    case vxPlrClipDataClipTimecode:
    case vxPlrClipDataEssenceTimecode:
      return extract ? readTimecode(es) : writeTimecode(es);
    case vxPlrClipDataVanc:
      return extract ? readVanc(es) : writeVanc(es);
    case vxPlrClipDataAfd:
      return extract ? readAfd(es) : writeAfd(es);
    case vxPlrClipDataIpvMetadata:
      return extract ? readIpvData(es) : writeIpvData(es);
    default:
      // The return code names the real cause while the result carries the general error.
      // accessClipData leaves a code that is already set alone, so the caller still sees
      // clipDataBadDataType.
      setRetCode(clipDataBadDataType);
      return avcFail(clipDataInternalError, "accessFrameData", __LINE__);
  }
}

// ---------------------------------------------------------------------------
// VANC

AvcClipData::AvcAncReceiver::AvcAncReceiver(AvcClipData& owner, bool write) : owner_(owner), write_(write) {
  memset(packet_, 0, sizeof packet_);
}

// The same array is handed out each time, so a packet has to be used up in AddAncPacket before the
// next one is asked for. A packet larger than the array gets nullptr.
unsigned char* AvcClipData::AvcAncReceiver::AllocateAncBuffer(unsigned size) {
  return size <= kPacketBufferSize ? packet_ : nullptr;
}

bool AvcClipData::AvcAncReceiver::AddAncPacket(unsigned char did, unsigned char sdid, unsigned char dataCount,
                                               unsigned line, unsigned char* data, bool vertical, bool luma) {
  if (clipDataDebug.on(clipDataBits::debugReadAnc))
    debugMsg("DID: %d, SDID: %d, DC: %d, LN: %d, %sANC, CS:%s\n", did, sdid, dataCount, static_cast<int>(line),
             vertical ? "V" : "H", luma ? "luma" : "chroma");
  // Horizontal and chroma packets are passed over, not failed: returning true reports no error for
  // them.
  if (!vertical || !luma || !write_) return true;
  // The parser copies the data words into packet_; anything else is not
  // ours to read.
  if (data != packet_) return false;
  SMPTE_291M::AncPacket const packet(did, sdid, packet_, dataCount, 0, false);
  // The packet goes straight into the owner's user buffer. A failed write is reported to the
  // parser as false.
  return clipDataSucceeded(owner_.writeAncPacket(line, packet));
}

OpResult AvcClipData::readVanc(AvcEs& es) {
  ByteBuffer& ub = getUserBuffer();
  if (!ub.getBufferStart()) return returnFalse(clipDataInternalError);
  VxNeutralFrameHeader hdr(ub.ptrBegin(), ub.spaceAvailable(), false);
  OpResult begun = beginNeutralFrame(hdr, "readVanc");
  if (!begun) {
    // A buffer that is too small keeps its own result so the caller can tell it from a broken
    // frame; other failures become clipDataInternalError.
    if (begun.getCode() == clipDataBufferTooSmall) return begun;
    begun.discard();
    return returnFalse(clipDataInternalError);
  }
  // Taken after the frame header was begun, so that the payload size counts packets alone. If
  // packets start at offset 40 and end at 100, the header is given 60. The size can only be set
  // once the packets are written.
  unsigned const start = ub.getOffset();
  AvcAncReceiver receiver(*this, true);
  if (!es.GetAncPackets(&receiver, vxFieldBoth)) return packetsNotWritten("readVanc", __LINE__);
  if (!clipDataSucceeded(hdr.setPayloadSize(ub.getOffset() - start)))
    return avcFail(clipDataInternalError, "readVanc", __LINE__);
  // Stays 0 for streams other than AVC-Intra, matching writeVanc, which refuses them.
  unsigned space = 0;
  if (es.GetBitstreamFormat() == AvcEs::FormatAvcIntra) {
    if (!es.GetPixAttrib(nullptr, nullptr, nullptr, nullptr, &space, nullptr, nullptr))
      return avcFail(clipDataInternalError, "readVanc", __LINE__);
    // Rounded down to whole units of the smallest VANC message, as a rest smaller than that could
    // hold nothing. If minSize() were 100, a space of 1234 would be reported as 1200.
    space -= space % AvciVanc::minSize();
  }
  if (!clipDataSucceeded(hdr.setMaxDataSpaceInFrame(VxNeutralFrameHeader::clampDataSpace(space))))
    return avcFail(clipDataInternalError, "readVanc", __LINE__);
  return OpResult();
}

OpResult AvcClipData::writeVanc(AvcEs& es) {
  if (es.GetBitstreamFormat() != AvcEs::FormatAvcIntra) {
    setRetCode(clipDataBadDataType);
    return avcFail(clipDataInternalError, "writeVanc", __LINE__);
  }
  es.Reset(false);
  // The packets of the user buffer replace those in the access unit. Clearing has to come before
  // the first AddVancPacket, or the new ones would be removed too.
  if (!es.ClearVancPackets()) return avcFail(clipDataInternalError, "writeVanc", __LINE__);
  ByteBuffer& ub = getUserBuffer();
  if (!ub.getBufferStart()) return avcFail(clipDataInternalError, "writeVanc", __LINE__);
  VxNeutralFrameHeader hdr(ub.ptrBegin(), ub.spaceAvailable(), true);
  // Taken before the header is skipped, so the count of inserted bytes at the end covers header
  // and payload together.
  unsigned const frameStart = ub.getOffset();
  if (!hdr.isValidHeader() || !ub.seekForward(hdr.getHeaderSize()))
    return avcFail(clipDataInternalError, "writeVanc", __LINE__);
  // Adding in 64 bits keeps a huge payload size in the header from wrapping round and passing the
  // test against the buffer's size.
  unsigned long long const end = static_cast<unsigned long long>(ub.getOffset()) + hdr.getPayloadSize();
  if (end > ub.getBufferSize()) return avcFail(clipDataInternalError, "writeVanc", __LINE__);
  while (ub.getOffset() < end) {
    unsigned line = 0, size = 0;
    Vexmar_Sample_Coding coding = vexmarInvalidCoding;
    OpResult r = readVexmarAncPktHdr(line, coding, size);
    if (!r) {
      OpResult fail = avcFail(clipDataInternalError, "writeVanc", __LINE__);
      if (r.getNote() && r.getNote()->getText()) fail.prefixNote(r.getNote()->getText());
      r.discard();
      return fail;
    }
    // The size in the packet header includes that header, which has just been read, so only the
    // remainder is still ahead in the buffer.
    unsigned const bytes = size - kNeutralPacketHeaderSize;
    // A packet reaching past its frame is not read.
    if (ub.getOffset() + static_cast<unsigned long long>(bytes) > end)
      return avcFail(clipDataInternalError, "writeVanc", __LINE__);
    // The checksum, when the packet brings one, is made again by the
    // access unit's writer.
    bool withChecksum = false;
    r = checkAncPacketForm(ub.ptrBegin(), bytes, withChecksum, "writeVanc");
    if (!r) return r;
    // The checksum is the last byte and is left out: of 10 bytes with a checksum, 9 are passed on.
    AvciVanc packet(line, AvcVanc::SampleLuma, ub.ptrBegin(), withChecksum ? bytes - 1 : bytes);
    if (!es.AddVancPacket(packet)) return avcFail(clipDataInternalError, "writeVanc", __LINE__);
    ub.seekForward(bytes);
  }
  // The added packets go into the access unit here, in one step after the last of them. A bad
  // packet returns earlier, and accessClipData then does not store the frame.
  if (!es.WriteNalUnits(nullptr, nullptr, 0))
    return avcFail(clipDataInternalError, "writeVanc", __LINE__, "unable to insert data into SEI message payload\n");
  addNBytesInserted(static_cast<unsigned>(end - frameStart));
  return OpResult();
}

// ---------------------------------------------------------------------------
// Timecode

OpResult AvcClipData::lookupTimecode(AvcEs& es, VxTcData& tc) {
  // The access unit's own timecode comes first and the clip's is the fallback. Clip-only requests
  // skip the access unit and essence-only requests never turn to the clip.
  bool const essenceOnly = getDataType() == vxPlrClipDataEssenceTimecode;
  bool const clipOnly = getDataType() == vxPlrClipDataClipTimecode;
  bool found = false;
  bool needClip = true;
  if (!clipOnly) {
    if (es.GetTimecode(tc, AvcEs::CodedPictureFirst)) {
      found = true;
      needClip = false;
      if (tc.IsInvalid()) {
        // An essence-only request gets an invalid timecode as it stands and still succeeds; only a
        // missing one fails.
        if (essenceOnly) return OpResult();
        needClip = true;
      }
    } else if (essenceOnly) {
      return returnFalse(clipDataInternalError);
    }
  }
  if (needClip) {
    // The clip's value belongs to the display frame, set in accessClipData before reordering. If
    // it is invalid too, an invalid timecode found in the access unit is kept and the lookup still
    // succeeds.
    VxTcData const fromClip = getClipMovieInfo().getTimecode();
    if (fromClip.IsValid()) tc = fromClip;
    else if (!found) return returnFalse(clipDataInternalError);
  }
  return OpResult();
}

OpResult AvcClipData::readTimecode(AvcEs& es) {
  VxTcData tc;
  tc.Zero();
  OpResult r = lookupTimecode(es, tc);
  if (r) r = encodeTimecode(tc);
  // Whichever step failed, the return code ends up as clipDataInternalError, while the result
  // itself is passed on unchanged.
  if (!r) setRetCode(clipDataInternalError);
  return r;
}

OpResult AvcClipData::writeTimecode(AvcEs& es) {
  VxPlrClipDataType const type = getDataType();
  bool const essenceOnly = type == vxPlrClipDataEssenceTimecode;
  bool const clipOnly = type == vxPlrClipDataClipTimecode;
  if (es.GetBitstreamFormat() != AvcEs::FormatAvcIntra) {
    setRetCode(clipDataBadDataType);
    // Clip-only timecode would not touch the access unit: the refusal is
    // the type's, said so.
    return avcFail(clipOnly ? clipDataBadDataType : clipDataInternalError, "writeTimecode", __LINE__);
  }
  VxTcData tc;
  tc.Zero();
  // The current record keeps the parts the type does not carry.
  OpResult r = lookupTimecode(es, tc);
  if (!r) {
    r.discard();
    // Having no timecode yet is no obstacle to writing one, so the code left by the failed lookup
    // is cleared and decoding starts from a zeroed record. Without this the write could succeed
    // and still report an error.
    setRetCode(clipDataOk);
    tc.Zero();
  }
  r = decodeTimecode(tc);
  if (!r) {
    r.discard();
    return returnFalse(clipDataInternalError);
  }
  bool clipWritten = false, unitWritten = false;
  if (!essenceOnly) {
    // The clip's record is written under the display frame's number, whereas the access unit
    // changed below is the coded sample in the frame buffer.
    clipWritten = getClipFile().setTimecode(static_cast<unsigned long long>(getClipMovieInfo().frame), tc);
    if (clipWritten) addNBytesInserted(8);
    if (clipOnly)
      return clipWritten ? OpResult() : avcFail(clipDataInternalError, "writeTimecode", __LINE__);
  }
  es.Reset(false);
  unitWritten = es.SetTimecode(tc) && es.WriteNalUnits(nullptr, nullptr, 0);
  if (unitWritten) addNBytesInserted(8);
  if (essenceOnly) return unitWritten ? OpResult() : avcFail(clipDataInternalError, "writeTimecode", __LINE__);
  // A type that covers both places succeeds when at least one of them took the timecode; only
  // essence-only and clip-only requests depend on a single place.
  if (!clipWritten && !unitWritten) return avcFail(clipDataInternalError, "writeTimecode", __LINE__);
  return OpResult();
}

// ---------------------------------------------------------------------------
// Captions, AFD and IPV metadata

OpResult AvcClipData::readClosedCaptioning(AvcEs& es) {
  // An access unit may hold two coded pictures, each with its own A/53 data. Their records are
  // appended in coding order, and the frame counts as missing its data only if neither picture has
  // some.
  if (getDataType() == vxPlrClipDataCcA53) {
    bool any = false;
    for (AvcEs::CodedPicture p : {AvcEs::CodedPictureFirst, AvcEs::CodedPictureSecond}) {
      if (!es.HasCea708CcData(p)) continue;
      Cea708CcData* cc = es.GetCea708CcData(p);
      if (!cc) return returnFalse(clipDataInternalError);
      OpResult r = encodeClosedCaptions(*cc);
      if (!r) {
        // A record that does not fit is the caller's buffer's fault.
        if (r.getCode() == clipDataBufferTooSmall) {
          setRetCode(clipDataBufferTooSmall);
          return r;
        }
        r.discard();
        return returnFalse(clipDataInternalError);
      }
      any = true;
    }
    return any ? OpResult() : returnFalse(clipDataFrameDataMissing);
  }
  unsigned char b1 = 0xFF, b2 = 0xFF, b3 = 0xFF, b4 = 0xFF;
  if (!es.GetClosedCaption(&b1, &b2, &b3, &b4)) return returnFalse(clipDataClipNotFound);
  OpResult r = encodeClosedCaptions(&b1, &b2, &b3, &b4);
  // A buffer that is too small is left out here so that the general code does not hide it from the
  // caller.
  if (!r && r.getCode() != clipDataBufferTooSmall) setRetCode(clipDataInternalError);
  return r;
}

OpResult AvcClipData::readAfd(AvcEs& es) {
  // Absent AFD is reported as missing data, while AFD that is present but cannot be fetched is an
  // internal error.
  if (!es.HasAfd()) return returnFalse(clipDataFrameDataMissing);
  unsigned char afd = 0;
  if (!es.GetAfd(afd)) return returnFalse(clipDataInternalError);
  ByteBuffer& ub = getUserBuffer();
  // A byte that does not fit is refused rather than dropped.
  if (!ub.getBufferStart() || ub.spaceAvailable() < 1 || ub.getAlloc() >= ub.getBufferSize()) {
    // Tells the caller how much room was needed, so that it can come back with a larger buffer.
    setBytesWanted(1);
    return returnFalse(clipDataBufferTooSmall);
  }
  if (!ub.copyIn(afd)) return returnFalse(clipDataInternalError);
  return OpResult();
}

OpResult AvcClipData::readIpvData(AvcEs& es) {
  IpvSeiMessage::IpvPacket packet;
  if (!es.GetIpvData(packet)) return returnFalse(clipDataInternalError);
  OpResult r = encodeIpv(packet);
  if (!r) {
    r.discard();
    return returnFalse(clipDataInternalError);
  }
  return OpResult();
}

OpResult AvcClipData::encodeIpv(IpvSeiMessage::IpvPacket& packet) {
  char const* text = packet.Originator();
  // The name is cut at 8 characters and need not end in a zero byte if it fills all 8.
  unsigned length = 0;
  while (length < 8 && text[length] != 0) ++length;
  ByteBuffer& ub = getUserBuffer();
  // The record takes 22 bytes plus the name: 1 for the length, 9 for three channels, 4 for the
  // sample number and 8 for the timecode, so 30 with a full name. Testing the room first avoids
  // leaving half a record behind.
  if (!ub.getBufferStart() || ub.spaceAvailable() < length + 25 ||
      static_cast<unsigned long long>(ub.getAlloc()) + length + 22 > ub.getBufferSize())
    return avcFail(clipDataInternalError, "encodeIpv", __LINE__);
  OpResult r = encodeOriginator(text, static_cast<unsigned char>(length));
  ShotChangeLibrary::ShotChangeChannel const* channels = packet.Metrics();
  for (unsigned i = 0; i < 3; ++i) r &= encodeShotChangeChannel(channels[i]);
  r &= encodeIpvSampleNumber(packet.SampleNumber());
  VxTcData const tc = packet.timecode();
  unsigned char record[8];
  // Both words are stored low byte first, the low word ahead of the high one, whatever the
  // machine's byte order. A low word of 0x11223344 becomes 44 33 22 11.
  unsigned const low = tc.LowWord(), high = tc.HighWord();
  for (unsigned i = 0; i < 4; ++i) {
    record[i] = static_cast<unsigned char>(low >> (8 * i));
    record[4 + i] = static_cast<unsigned char>(high >> (8 * i));
  }
  if (!ub.copyBlock(record, 8)) r &= avcFail(clipDataInternalError, "encodeIpv", __LINE__);
  return r;
}

OpResult AvcClipData::encodeOriginator(char const* text, unsigned char length) {
  ByteBuffer& ub = getUserBuffer();
  OpResult r;
  // The length goes ahead of the characters and no zero byte follows them, so a reader needs it to
  // find where the channels begin.
  if (!ub.copyIn(length)) r &= avcFail(clipDataInternalError, "encodeOriginator", __LINE__);
  for (unsigned i = 0; i < length; ++i)
    if (!ub.copyIn(static_cast<unsigned char>(text[i]))) r &= avcFail(clipDataInternalError, "encodeOriginator", __LINE__);
  return r;
}

OpResult AvcClipData::encodeShotChangeChannel(ShotChangeLibrary::ShotChangeChannel const& channel) {
  ByteBuffer& ub = getUserBuffer();
  OpResult r;
  // Each word is cut to its low byte, so 0x1FF is stored as FF. A channel therefore takes 3 bytes.
  for (unsigned i = 0; i < 3; ++i)
    if (!ub.copyIn(static_cast<unsigned char>(channel.words[i] & 0xFF)))
      r &= avcFail(clipDataInternalError, "encodeShotChangeChannel", __LINE__);
  return r;
}

OpResult AvcClipData::encodeIpvSampleNumber(unsigned n) {
  ByteBuffer& ub = getUserBuffer();
  OpResult r;
  // Stored low byte first: 0x01020304 becomes 04 03 02 01.
  for (unsigned i = 0; i < 4; ++i)
    if (!ub.copyIn(static_cast<unsigned char>(n >> (8 * i))))
      r &= avcFail(clipDataInternalError, "encodeIpvSampleNumber", __LINE__);
  return r;
}

// Captions, AFD and IPV metadata can only be read. These three refuse before anything in the frame
// buffer is changed, and accessClipData then stores nothing.
OpResult AvcClipData::writeClosedCaptioning(AvcEs&) { return returnFalse(clipDataBadDataType); }
OpResult AvcClipData::writeAfd(AvcEs&) { return returnFalse(clipDataBadDataType); }
OpResult AvcClipData::writeIpvData(AvcEs&) { return returnFalse(clipDataBadDataType); }
