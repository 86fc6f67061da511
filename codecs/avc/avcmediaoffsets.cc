// The AVC sample index answering requests: extending the index (and
// reopening a file that has grown), the AVC-Intra layout, sample
// descriptors with display and temporal offsets and anchors, the prefix
// (parameter sets) put ahead of data read for a key frame that lacks them,
// and recorded samples.
#include <cstring>

#include "codecs/avc/avcimodes.h"
#include "codecs/avc/avcmediafile.h"
#include "codecs/common/eswalkreads.h"
#include "fileio/basicfileio.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "mediaagent.h"
#include "streams/filebcp.h"

namespace avcmediaoffsets_detail {

char const kSource[] = "avcmediafile";

OpResult note(OpResult::Type type, int code, char const* function, unsigned line, char const* text = nullptr) {
  return OpResult(type, code, avcOpSubsystem, OpCodeLocation(kSource, function, line), text);
}

// The most host segments a prefix (at most 528 bytes: head, SPS and PPS)
// is mapped to.
const int kMaxHeaderSegments = 10;

}  // namespace avcmediaoffsets_detail

// ---------------------------------------------------------------------------
// Requests

void AvcMediaLookup::lookUp(unsigned long long s) const {
  MediaSampleDesc desc;
  OpResult r;
  getMediaOffset(MediaPlayReq(static_cast<long long>(s), 1, MediaAgent(), false, false), desc, r);
  r.discard();
}

bool AvcMediaLookup::canReadFurther(MediaAgent agent) const {
  if (!m_io.get()) return false;
  // Before a walk has met the end of the file the size need not be asked:
  // the end offset is still 0.
  if (m_walkEnded || !m_parser.get()) {
    long long size = m_io->size();
    if (size > 0) m_knownSize = static_cast<unsigned long long>(size);
    if (size <= 0 || static_cast<unsigned long long>(size) <= m_endOffset) return false;
  }
  if (!m_io->open()) return false;
  if (!m_parser.get()) {
    m_parser = EsWalkReads::newParser(*m_io, avcWalkChunkBytes.get(), m_window);
    return true;
  }
  OpResult r;
  MediaObj& obj = m_clip.getNativeObj();
  AutoRefPtr<BasicFileIO> fresh = obj.getFp(r, obj.getMediaId(0), agent);
  r.discard();
  if (fresh.get() && fresh->open()) m_parserIo = fresh;
  else m_parserIo = m_io;
  EsWalkReads::setFile(*m_parser, m_window, *m_parserIo);
  if (m_walkEnded) {
    // The walk goes on where it reached the old end of the file; the parser
    // holds nothing of the bytes that have come since.
    m_parser->seek(m_resumeOffset);
    m_walkEnded = false;
  }
  return true;
}

void AvcMediaLookup::decideAvciLayout() const {
  m_avciLayout = Parsed;
  // The GOP shape as measured so far (the layout is decided before it is).
  if (m_numP != 0 || m_numB != 0 || m_sa.empty()) return;
  MediaVideoScanType scan = AvcMediaClipDesc::detectVideoScanType(m_sps);
  P2AvciMode const* mode = getAvciMode(m_sps.profile_idc.get(), m_sps.avcLevel(),
                                       AvcMediaClipDesc::detectVideoRate(m_sps), scan);
  if (!mode) return;
  // The fixed layout only for frames of the mode's sizes: an intra stream
  // of the same profile, level and rate with frames of other sizes (an
  // encoder's High 4:2:2 Intra that is not AVC-Intra) is parsed. The file's
  // bytes count: a fixed layout never inserts parameter sets. Sample 0 may
  // carry the SPS/PPS block when the others do not.
  auto fits = [mode](unsigned bytes) { return bytes == mode->naluSize() || bytes == mode->naluSize_withSPS_PPS(); };
  if (!fits(m_sa[0].bytes) || (m_sa.size() >= 2 && !fits(m_sa[1].bytes))) return;
  bool withBlock = m_sa.size() >= 2 ? m_sa[1].bytes == mode->naluSize_withSPS_PPS()
                                    : m_sa[0].bytes == mode->naluSize_withSPS_PPS();
  m_avciHandler = new AvciBufHandler(AvciBufHandler::StyleRawFile, scan);
  m_avciMode = mode;
  m_avciLayout = withBlock ? FixedWithSpsPps : FixedPlain;
  const_cast<AvcMediaLookup*>(this)->updateSampleSize(withBlock ? mode->naluSize_withSPS_PPS() : mode->naluSize());
}

void AvcMediaLookup::extendFixed(unsigned long long s) const {
  // Sample 1 gives the size; a file of one sample takes the mode's.
  unsigned z = m_sa.size() >= 2 ? m_sa[1].bytes : sampleSize;
  if (z == 0 || m_sa.empty()) return;
  long long fileSize = m_io.get() ? m_io->size() : 0;
  unsigned long long end = fileSize > 0 ? static_cast<unsigned long long>(fileSize) : 0;
  unsigned long long o = m_sa.back().fileOffset + m_sa.back().bytes;
  // The frames of a mode are alike: those placed by arithmetic are the kind
  // of I picture (IDR or not) that the last walked one is.
  uint8_t refType = m_sa.back().refType;
  // Only whole samples: one the writer has not finished is left for later.
  while (s >= m_sa.size() && o + z <= end) {
    m_next.reset(o);
    m_next.bytes = z;
    m_next.spsPpsOffset = kNoInjection;
    m_next.set(kPixI, static_cast<unsigned>(m_sa.size()));
    m_next.refType = refType;
    m_next.displayOrder = static_cast<int32_t>(m_sa.size());
    appendSample(m_next);
    o += z;
  }
}

bool AvcMediaLookup::getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& desc, OpResult& result) const {
  VexmarPosix::ScopeLock<Lock> hold(m_walkLock);
  // The first request builds the index opening left for it: its answer
  // depends on the decode delay measured there.
  settleOpenIndex();
  result = OpResult();
  m_traceCount = avcNaluTraceCnt.get();
  if (request.sample < 0) return false;
  unsigned long long s = static_cast<unsigned long long>(request.sample);
  bool walked = false;
  bool extend = s + 1 >= m_sa.size();
  if (extend) {
    extend = canReadFurther(request.agent);
    if (extend && m_avciLayout == Undecided && m_sa.size() < 2) {
      walked = readSamples(m_parser->getBcp(), 1);
      if (m_sa.empty()) {
        result = avcmediaoffsets_detail::note(OpResult::WarningType, MediaCoreOpSubsystem::mediaParserError,
                                              "AvcMediaLookup::getMediaOffset", __LINE__);
        return false;
      }
    }
  }
  if (extend || s + 1 < m_sa.size()) {
    if (m_avciLayout == Undecided) decideAvciLayout();
    if (extend && s + 1 >= m_sa.size()) {
      if (m_avciLayout == FixedPlain || m_avciLayout == FixedWithSpsPps)
        extendFixed(s);
      else
        walked = readSamples(m_parser->getBcp(), static_cast<long long>(s) + 1);
    }
  }
  if (s >= m_sa.size()) {
    if (extend) m_clip.getNativeObj().update(m_sa.size(), true);
    return false;
  }
  describe(s, request, desc);
  if (walked) m_clip.getNativeObj().update(m_sa.size(), false);
  return true;
}

void AvcMediaLookup::describe(unsigned long long s, MediaPlayReq const& request, MediaSampleDesc& desc) const {
  // A copy: the temporal offsets below may walk on and grow the index.
  PerSample const r = m_sa[s];
  long long delay = m_decodeDelay;
  bool fixed = m_avciLayout == FixedPlain || m_avciLayout == FixedWithSpsPps;
  desc.reset();
  desc.info.coding = static_cast<uint8_t>(r.type);
  desc.info.refType = r.refType;
  unsigned long long anchor = s;
  if (m_clip.getSequenceCoding() == sequenceLongGop) {
    long long t = 0;
    if (static_cast<long long>(s) >= delay) t = getTemporalOffset(static_cast<unsigned>(s - delay)) - delay;
    bool back = static_cast<long long>(s) >= delay && t < 0 && r.anchor < static_cast<long long>(s) + t;
    anchor = back ? static_cast<unsigned long long>(static_cast<long long>(s) + t) : r.anchor;
  }
  desc.sampleCount = 1;
  desc.sample = s;
  desc.dataSample = anchor;
  desc.numChunks = 1;
  // A key frame that lacks its parameter sets gets them on read, as its
  // placement's prefix (with the access unit delimiter they go after); the
  // chunk is the rest of the sample, where the file holds it.
  bool const injects = !fixed && r.injects();
  unsigned const skipped = injects ? r.spsPpsOffset : 0;
  desc.info.size = injects ? r.size() : r.bytes;
  desc.chunks[0].size = r.bytes - skipped;
  desc.chunks[0].offset = r.fileOffset + skipped;
  if (injects) {
    desc.prefix = r.prefix.get();
    desc.prefixSize = r.prefixLength();
    desc.prefixHeld = skipped;
  }
  long long display = static_cast<long long>(r.displayOrder) - m_minDisplayOrder - static_cast<long long>(s);
  if (fixed || !request.adjustedOffsets) {
    desc.info.setDisplayOffset(static_cast<int>(display));
    int t = getTemporalOffset(static_cast<unsigned>(s));
    if (t == kUnknownTemporalOffset)
      desc.info.setUnknownTemporalOffset();
    else
      desc.info.setTemporalOffset(t);
    desc.info.adjustAnchorStatus(static_cast<int>(delay));
    return;
  }
  if (delay != 0) {
    desc.info.setDisplayOffset(static_cast<int>(display + delay));
    int t = static_cast<long long>(s) >= delay ? getTemporalOffset(static_cast<unsigned>(s - delay))
                                               : kUnknownTemporalOffset;
    if (t == kUnknownTemporalOffset)
      desc.info.setUnknownTemporalOffset();
    else
      desc.info.setTemporalOffset(static_cast<int>(t - delay));
  }
  desc.info.adjustAnchorStatus(0);
}

int AvcMediaLookup::getTemporalOffset(unsigned n) const {
  // The search may walk on.
  VexmarPosix::ScopeLock<Lock> hold(m_walkLock);
  settleOpenIndex();
  bool cached = n < m_sa.size();
  if (m_minDisplayOrder == kUnknownDisplayOrder) return cached ? m_sa[n].temporalOffset : kUnknownTemporalOffset;
  if (cached && m_sa[n].temporalOffset != kUnknownTemporalOffset) return m_sa[n].temporalOffset;
  auto shows = [&](unsigned long long k) {
    return static_cast<long long>(m_sa[k].displayOrder) - m_minDisplayOrder == static_cast<long long>(n);
  };
  int found = kUnknownTemporalOffset;
  if (n > 0 && cached) {
    unsigned iSeen = 0;
    for (unsigned long long k = n;; --k) {
      if (shows(k)) {
        found = static_cast<int>(static_cast<long long>(k) - n);
        break;
      }
      if (m_sa[k].type == kPixI && ++iSeen >= 2) break;
      if (k == 0) break;
    }
  }
  if (found == kUnknownTemporalOffset) {
    unsigned iSeen = 0;
    for (unsigned long long k = n;; ++k) {
      if (k >= m_sa.size()) {
        if (!m_parser.get() || m_walkEnded) break;
        readSamples(m_parser->getBcp(), static_cast<long long>(k));
        if (k >= m_sa.size()) break;
      }
      if (shows(k)) {
        found = static_cast<int>(static_cast<long long>(k) - n);
        break;
      }
      if (m_sa[k].type == kPixI && ++iSeen >= 2) break;
    }
  }
  if (n < m_sa.size()) m_sa[n].temporalOffset = found;
  return found;
}

SequenceCodingType AvcMediaLookup::getSequenceCoding() const {
  if (m_clip.getSequenceCoding() != sequenceLongGop && m_sa.size() <= 3) lookUp(2);
  return m_clip.getSequenceCoding();
}

void AvcMediaLookup::setSequenceCoding(SequenceCodingType coding) { m_clip.setSequenceCoding(coding); }

unsigned long long AvcMediaLookup::getBaseOffset() const {
  MediaSampleDesc desc;
  OpResult r;
  bool found = getMediaOffset(MediaPlayReq(0, 1, MediaAgent(), false, false), desc, r);
  r.discard();
  return found && desc.numChunks ? desc.chunks[0].offset : 0;
}

bool AvcMediaLookup::readWalked(MediaSampleInMovie const& sample, MediaIoBuf& buffer) const {
  // The walk moves the window.
  VexmarPosix::ScopeLock<Lock> hold(m_walkLock);
  return EsWalkReads::read(m_window, sample, buffer);
}

unsigned AvcMediaLookup::getFixedSize() const { return m_avciHandler.get() ? sampleSize : 0; }

// ---------------------------------------------------------------------------
// Prefixes

namespace avcmediaoffsets_detail {

// The bytes read must be those of the placement's chunks.
OpResult notTheChunks(char const* function, unsigned line, unsigned have, MediaSampleDesc const& sample) {
  FormatStr text("%u bytes read for a sample of %u behind a %u-byte prefix", have,
                 static_cast<unsigned>(sample.info.getSize() - sample.prefixSize),
                 static_cast<unsigned>(sample.prefixSize));
  return note(OpResult::ErrorType, MediaCoreOpSubsystem::unknownError, function, line, text.get());
}

bool prefixFits(MediaSampleDesc const& sample) {
  return sample.hasPrefix() && sample.prefix && sample.info.getSize() >= sample.prefixSize;
}

}  // namespace avcmediaoffsets_detail

OpResult AvcMediaLookup::insertPrefix(MediaSampleDesc const& sample, MediaIoBuf& buf) const {
  static char const kFunction[] = "AvcMediaLookup::insertPrefix";
  if (!sample.hasPrefix()) return OpResult();
  if (!avcmediaoffsets_detail::prefixFits(sample) || buf.size() != sample.info.getSize() - sample.prefixSize)
    return avcmediaoffsets_detail::notTheChunks(kFunction, __LINE__, buf.size(), sample);
  unsigned const a = sample.prefixSize;
  unsigned long long total = static_cast<unsigned long long>(buf.size()) + a;
  MediaIoBuf out;
  if (total > MediaIoBuf::kMaxSize || !out.resize(static_cast<unsigned>(total)))
    return avcmediaoffsets_detail::note(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, kFunction,
                                        __LINE__);
  memcpy(out.getMem(), sample.prefix, a);
  if (buf.size()) memcpy(out.getMem() + a, buf.getMem(), buf.size());
  buf = out;
  if (buf.size() != total)
    return avcmediaoffsets_detail::note(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, kFunction,
                                        __LINE__);
  return OpResult();
}

OpResult AvcMediaLookup::insertPrefix(MediaSampleDesc const& sample, vendrix_OBUF* buf) const {
  static char const kFunction[] = "AvcMediaLookup::insertPrefix";
  if (!sample.hasPrefix()) return OpResult();
  int have = buf ? obufSize(buf) : 0;
  if (!buf || have < 0 || !avcmediaoffsets_detail::prefixFits(sample) ||
      static_cast<unsigned>(have) != sample.info.getSize() - sample.prefixSize)
    return avcmediaoffsets_detail::notTheChunks(kFunction, __LINE__, have > 0 ? static_cast<unsigned>(have) : 0,
                                                sample);
  vendrix_obSourceId_t source = m_obufSource.load();
  if (source == 0) {
    obufGetASource(buf, &source);
    m_obufSource.store(source);
  }
  int n = static_cast<int>(sample.prefixSize);
  vendrix_obAllocationId_t id = obufReserveMemory(source, n);
  vendrix_OBUF* header = obufAllocate(id, n);
  vendrix_obufPair_t pairs[avcmediaoffsets_detail::kMaxHeaderSegments];
  int segs = header ? obufNTranslateHost(header, pairs, avcmediaoffsets_detail::kMaxHeaderSegments) : 0;
  if (segs <= 0) {
    obufFree(header);
    obufCancelReservation(id);
    return avcmediaoffsets_detail::note(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, kFunction,
                                        __LINE__, "cannot map the prefix");
  }
  // The prefix across the header's segments.
  unsigned done = 0;
  for (int i = 0; i < segs && done < sample.prefixSize; ++i) {
    unsigned char* dst = reinterpret_cast<unsigned char*>(static_cast<uintptr_t>(pairs[i].addr));
    unsigned long long room = pairs[i].length;
    unsigned left = sample.prefixSize - done;
    unsigned step = static_cast<unsigned>(room < left ? room : left);
    if (step) memcpy(dst, sample.prefix + done, step);
    done += step;
  }
  if (done != sample.prefixSize || !obufInsert(buf, header, 0)) {
    obufFree(header);
    obufCancelReservation(id);
    return avcmediaoffsets_detail::note(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, kFunction,
                                        __LINE__, "cannot insert the prefix");
  }
  obufCancelReservation(id);
  return OpResult();
}

// ---------------------------------------------------------------------------
// Recording

OpResult AvcMediaLookup::update(MediaOffsetSummary const& summary) {
  unsigned z = summary.sampleSize;
  if (m_avciHandler.get() && AvciBufHandler::sampleHasSPS_PPS(z)) z -= 512;
  set(z, summary.baseOffset, summary.numSamples, summary.endOffset);
  // Only a clip set up with an AVC-Intra frame size takes the fixed
  // layout; any other intra stream is written as it comes.
  if (m_avciLayout == Undecided && m_clip.getSequenceCoding() == sequenceIntra && z != 0 &&
      AvciBufHandler::sampleHasNoSPS_PPS(z)) {
    m_avciHandler = new AvciBufHandler(AvciBufHandler::StyleRawFile, m_clip.getVscan());
    m_avciLayout = FixedPlain;
  }
  return OpResult();
}

bool AvcMediaLookup::addSamples(MediaRecordReq const& request, MediaSampleDesc& desc, OpResult& result) {
  result = OpResult();
  desc.reset();
  desc.sampleCount = 1;
  desc.sample = desc.dataSample = m_sa.size();
  MediaRecordReq copy = request;
  unsigned z = copy.info.getSize();
  if (m_avciHandler.get()) m_avciHandler->adjustSampleSize(z, request.sample).discard();
  copy.info.setSize(z);
  addRecordedFrame(copy);
  PerSample const& r = m_sa.back();
  desc.dataSample = m_clip.getSequenceCoding() == sequenceLongGop ? r.anchor : request.sample;
  desc.info = copy.info;
  desc.numChunks = 1;
  desc.chunks[0].offset = r.fileOffset;
  desc.chunks[0].size = z;
  // The clip's record path grows the edit, the clip and the track by the
  // samples added: telling the object the count as well would count every
  // recorded sample twice.
  return true;
}

void AvcMediaLookup::addRecordedFrame(MediaRecordReq const& request) {
  m_next.reset(m_endOffset);
  m_next.set(request.info.getEncoding(), static_cast<unsigned>(m_sa.size()));
  m_next.bytes = request.info.getSize();
  appendSample(m_next);
  m_endOffset += m_next.bytes;
}
