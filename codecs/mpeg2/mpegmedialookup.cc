// The MPEG-2 sample lookup: the lazily built picture index of a stream that
// is read, the records of frames that are written, and the measurement of
// the SMPTE 328M ancillary data of the first pictures.
//
// A sample runs from the first start code after the previous picture (a
// sequence or GOP header in front of a picture belongs to its sample) to
// the next such start code or the end of the data. Display orders and
// temporal offsets follow ISO/IEC 13818-2's reordering: an anchor (I or P)
// picture is displayed after the B pictures that follow it in coded order;
// the temporal offset of display position k is the coded index of the
// picture displayed there minus k.
#include <cstring>

#include "codecs/common/ancillarytypes.h"
#include "codecs/common/mxf436m.h"
#include "codecs/common/codecmediautil.h"
#include "codecs/common/eswalkreads.h"
#include "codecs/common/eswalkwindow.h"
#include "codecs/mpeg2/mpeges.h"
#include "codecs/mpeg2/mpegmediafile.h"
#include "fileio/basicfileio.h"
#include "foundation/messages.h"
#include "media/mediaobjimpl.h"
#include "streams/filebcp.h"

namespace mpegmedialookup_detail {

// Pictures whose user data is measured.
constexpr int kUserDataPictures = 30;
// The index that the constructor builds.
constexpr unsigned kIndexAtOpen = 59;
// The index it builds of a stream another back end serves: up to the
// first anchor after the first picture, which tells intra-only coding from
// long-GOP.
constexpr unsigned kIndexAtOpenServed = 0;
// A sample number no stream reaches: a request for it walks to the end.
constexpr long long kPastAnyStream = 1ll << 40;
// SMPTE 328M lines that a 436M element can name.
constexpr unsigned kMaxAncLine = 31;

bool isAnchor(unsigned type) { return type == mpegPixCodingI || type == mpegPixCodingP; }

}  // namespace mpegmedialookup_detail

// ---------------------------------------------------------------------------
// Records

void MpegMediaLookup::PerSample::reset(unsigned long long offset) {
  m_type = m_size = m_anchor = m_displayOrder = 0;
  m_temporalOffset = 0;
  m_fileOffset = offset;
}

void MpegMediaLookup::PerSample::set(MpegPixCoding coding, unsigned anchor) {
  if (coding <= mpegPixCodingB) m_type = coding;
  m_anchor = anchor;
}

void MpegMediaLookup::NextSample::set(MpegPixCoding coding, unsigned n) {
  sample.set(coding, m_lastAnchor);
  if (mpegmedialookup_detail::isAnchor(coding)) {
    if (m_lastAnchor > n) errorMsg("MpegMediaObj: disjoint sample on P/I%d --> P%d", m_lastAnchor, n);
    m_lastAnchor = n;
    sample.setDisplayOrder(n + 1);
  } else {
    sample.setDisplayOrder(n - 1);
  }
}

void MpegMediaLookup::NextSample::set(SampleCodingType coding, unsigned n) {
  MpegPixCoding const c = coding == codingI ? mpegPixCodingI : coding == codingP ? mpegPixCodingP : coding == codingB ? mpegPixCodingB
                                                                                                           : mpegPixNone;
  set(c, n);
}

// ---------------------------------------------------------------------------
// Construction

MpegMediaLookup* MpegMediaLookup::create(MpegMediaClipDesc& clip, OpResult& result) {
  return new MpegMediaLookup(clip, result);
}

MpegMediaLookup::MpegMediaLookup(MpegMediaClipDesc& clip, OpResult& result)
    : RawEssenceLookup<MpegMediaClipDesc>(clip, clip.getNativeTrack().openMediaId(result)) {
  m_clip.setSequenceCoding(sequenceIntra);
  MediaSampleDesc desc;
  OpResult r;
  // A stream another back end serves (a URL such as a transport stream's
  // "tsfs:///..." stream) costs a walk of its container to read: opening
  // reads the first pictures alone, enough to tell intra-only from long-GOP
  // coding, and the GOP structure is learnt when a picture or the
  // properties are first asked for.
  char const* path = m_file.get() ? m_file->getPath() : nullptr;
  bool const served = path && std::strstr(path, "://") != nullptr;
  getMediaOffset(MediaPlayReq(served ? mpegmedialookup_detail::kIndexAtOpenServed : mpegmedialookup_detail::kIndexAtOpen,
                              1, MediaAgent(), false),
                 desc, r);
  r.discard();
  if (served) m_gopPending = true;
  else learnGopStructure();
  // A stream within the bound is walked to its end now: its length is the
  // count from the start.
  if (!m_endOfData && m_file.get() && CodecMediaUtil::countAtOpen(*m_file)) {
    OpResult past;
    getMediaOffset(MediaPlayReq(mpegmedialookup_detail::kPastAnyStream, 1, MediaAgent(), false), desc, past);
    past.discard();
  }
}

MpegMediaLookup::~MpegMediaLookup() { delete m_parser; }

void MpegMediaLookup::settleGopStructure() const {
  MpegMediaObj::Hold hold(m_clip.getNativeObj().getLock());
  if (!m_gopPending) return;
  m_gopPending = false;
  MediaSampleDesc desc;
  OpResult r;
  getMediaOffset(MediaPlayReq(mpegmedialookup_detail::kIndexAtOpen, 1, MediaAgent(), false), desc, r);
  r.discard();
  learnGopStructure();
}

void MpegMediaLookup::learnGopStructure() const {
  unsigned long long i = m_sa.size();
  while (i > 0 && m_sa[i - 1].type() != mpegPixCodingI) --i;
  if (i == 0) return;
  unsigned nP = 0, nB = 0;
  bool metP = false;
  for (unsigned long long k = i - 1; k > 0; --k) {
    unsigned const type = m_sa[k - 1].type();
    if (type == mpegPixCodingI) {
      m_nP = nP;
      m_nB = nB;
      break;
    }
    if (type == mpegPixCodingP) {
      ++nP;
      metP = true;
    } else if (type == mpegPixCodingB && !metP) {
      ++nB;
    }
  }
  m_decodeDelay = m_nP > 0 || m_nB > 0 ? 1 : 0;
}

OpResult MpegMediaLookup::update(MediaOffsetSummary const& summary) {
  set(summary.sampleSize, 0, 0, 0);
  return OpResult();
}

bool MpegMediaLookup::getAncillarySummary(MediaOffsetSummary& summary, unsigned& lines) const {
  // Measured over the pictures the GOP structure is learnt from.
  settleGopStructure();
  summary.set(m_ancSize, 0, numSamples, 0);
  lines = m_vbiMask;
  return true;
}

unsigned MpegMediaLookup::getLevelAndProfile() const {
  if (m_seqHeader.data.frameRate == mpegFrameRateForbidden) return 0;
  return static_cast<unsigned>(m_seqHeader.ext.level) << 16 | m_seqHeader.ext.profile;
}

void MpegMediaLookup::setSequenceCoding(SequenceCodingType coding) const {
  const_cast<MpegMediaClipDesc&>(m_clip).setSequenceCoding(coding);
}

SequenceCodingType MpegMediaLookup::getSequenceCoding() const {
  // The index grows under the object's lock while other threads read.
  MpegMediaObj::Hold hold(m_clip.getNativeObj().getLock());
  if (m_clip.getSequenceCoding() != sequenceLongGop && m_sa.size() <= 3) {
    MediaSampleDesc desc;
    OpResult r;
    getMediaOffset(MediaPlayReq(2, 1, MediaAgent(), false), desc, r);
    r.discard();
  }
  return m_clip.getSequenceCoding();
}

unsigned MpegMediaLookup::estimateLength() const {
  MpegMediaObj::Hold hold(m_clip.getNativeObj().getLock());
  unsigned const known = static_cast<unsigned>(m_sa.size());
  if (m_endOfData || m_clip.getNativeObj().getDesc().writable) return known;
  if (!m_file.get()) return 0;
  long long const size = m_file->size();
  unsigned long long const bytes = size > 0 ? static_cast<unsigned long long>(size) : 0;
  unsigned estimate = bytes ? 1 : 0;
  if (!m_sa.empty()) {
    PerSample const& last = m_sa.back();
    unsigned long long const average = (last.fileOffset() + last.size()) / m_sa.size();
    if (average > 0) estimate = (FixedPoint<16u>(bytes) / average).round().uintValue();
  } else if (m_seqHeader.data.bitRate != 0) {
    FixedPoint<16u> const seconds = FixedPoint<16u>(bytes * 8) / m_seqHeader.data.bitRate;
    estimate = (seconds * m_seqHeader.realFrameRate()).round().uintValue();
  }
  // The picture being collected is one more: a reader that goes up to the
  // length asks for it, which walks on, until the walk meets the end.
  unsigned const seen = known + (m_next.sample.type() != mpegPixNone ? 1u : 0u);
  return estimate > seen ? estimate : seen;
}

// ---------------------------------------------------------------------------
// Indexing

void MpegMediaLookup::noteOffset(unsigned long long offset) const {
  if (!m_next.hasOffset()) {
    m_next.reset(offset);
    return;
  }
  // Headers only so far: the sample keeps its earlier start.
  if (m_next.sample.type() == mpegPixNone) return;
  m_next.sample.setSize(static_cast<unsigned>(offset - m_next.sample.fileOffset()));
  if (m_sa.size() == m_sa.capacity())
    m_sa.reserve(CodecMediaUtil::grownIndexCapacity(m_sa.size(), m_next.sample.fileOffset(), m_walkSize, m_sa.max_size()));
  m_sa.push_back(m_next.sample);
  m_next.reset(offset);
}

void MpegMediaLookup::notePicture(MpegPictHeader const& picture, unsigned long long offset) const {
  noteOffset(offset);
  unsigned const n = static_cast<unsigned>(m_sa.size());
  MpegPixCoding const type = picture.data.type;
  m_next.set(type, n);
  if (type != mpegPixCodingI) setSequenceCoding(sequenceLongGop);
  unsigned const anchor = m_next.sample.anchor();
  if (anchor < m_sa.size()) m_sa[anchor].setDisplayOrder(n - 1);
  if (m_sa.empty()) return;
  PerSample& before = m_sa[n - 1];
  if (type == mpegPixCodingB) before.setTemporalOffset(1);
  else if (mpegmedialookup_detail::isAnchor(type)) before.setTemporalOffset(static_cast<int>(anchor) - static_cast<int>(n - 1));
}

void MpegMediaLookup::endOfStream(unsigned long long end) const {
  // A file cut below where the walk had read ends at its cut: the pictures
  // indexed past it went with their bytes, the one being collected too
  // when it starts there, and the one the cut runs through keeps the bytes
  // the file still holds.
  if (m_next.sample.fileOffset() >= end) m_next.reset(end);
  noteOffset(end);
  while (!m_sa.empty() && m_sa.back().fileOffset() >= end) m_sa.pop_back();
  if (!m_sa.empty() && end - m_sa.back().fileOffset() < m_sa.back().size())
    m_sa.back().setSize(static_cast<unsigned>(end - m_sa.back().fileOffset()));
  long long const size = m_file->size();
  m_size = size > 0 ? static_cast<unsigned long long>(size) : 0;
  m_file->close();
  m_endOfData = true;
  // No walk follows: the window's memory goes.
  if (m_window) m_window->release();
  // Nothing indexed: nothing to settle.
  if (m_sa.empty()) return;
  unsigned const last = static_cast<unsigned>(m_sa.size() - 1);
  unsigned const anchor = m_sa[last].anchor();
  if (m_sa[last].type() == mpegPixCodingB) {
    if (anchor < m_sa.size()) m_sa[anchor].setDisplayOrder(last);
    m_sa[last].setTemporalOffset(static_cast<int>(anchor) - static_cast<int>(last));
    return;
  }
  // The last picture is an anchor: the one before it is shown just before
  // it, and it is shown last, where it was coded.
  if (anchor < last) m_sa[anchor].setDisplayOrder(last - 1);
  m_sa[last].setDisplayOrder(last);
  m_sa[last].setTemporalOffset(0);
}

bool MpegMediaLookup::parseTo(unsigned long long n, MediaAgent const& agent, bool& parsed) const {
  if (!m_file.get()) return false;
  long long const size = m_file->size();
  if (size <= 0 || static_cast<unsigned long long>(size) <= m_size || !m_file->open()) return false;
  m_walkSize = static_cast<unsigned long long>(size);
  MpegMediaObj& obj = const_cast<MpegMediaClipDesc&>(m_clip).getNativeObj();
  if (!m_parser) {
    m_parser = EsWalkReads::newParser(*m_file, 0, m_window);
  } else {
    OpResult r;
    AutoRefPtr<BasicFileIO> fp = obj.getFp(r, obj.getMediaId(0), agent);
    r.discard();
    if (fp.get()) {
      m_parseFile = fp;
      EsWalkReads::setFile(*m_parser, m_window, *m_parseFile);
    }
  }
  DynamicBcp& p = m_parser->getBcp();
  for (;;) {
    unsigned const code = nextMpegStartCode(p);
    if (code == 0) {
      long long const at = p.getFileOffset(0);
      unsigned long long end = at > 0 ? static_cast<unsigned long long>(at) : 0;
      if (end > static_cast<unsigned long long>(size)) end = static_cast<unsigned long long>(size);
      endOfStream(end);
      return true;
    }
    unsigned long long const at = static_cast<unsigned long long>(p.getFileOffset(0) - 4);
    if (code == mpegScSequence) {
      m_userDataAllowed = false;
      noteOffset(at);
      m_seqHeader.decode(p, nullptr);
    } else if (m_seqHeader.data.frameRate == mpegFrameRateForbidden) {
      continue;
    } else if (code == mpegScGop) {
      m_userDataAllowed = false;
      noteOffset(at);
      MpegGopHeader gop;
      if (!gop.decode(p, nullptr)) {
        errorMsg("can't parse Gop header\n");
        continue;
      }
      m_closedGop = gop.data.closedGop;
    } else if (code == mpegScPicture) {
      m_userDataAllowed = true;
      MpegPictHeader picture;
      if (!picture.decode(p, nullptr)) {
        errorMsg("can't parse Pict header\n");
        continue;
      }
      notePicture(picture, at);
      parsed = true;
    } else if (code == mpegScUserData) {
      if (m_userDataAllowed && m_userDataCount < mpegmedialookup_detail::kUserDataPictures) {
        // The user data is handed over from its start code; the next scan
        // finds that start code again and passes it by.
        p.pushBackBytes(4);
        parsePictUserData(p.getUnparsedList());
        m_userDataAllowed = false;
        ++m_userDataCount;
      }
    } else if (code >= mpegScSliceFirst && code <= mpegScSliceLast) {
      m_userDataAllowed = false;
    }
    if (m_next.sample.anchor() > n) return true;
  }
}

bool MpegMediaLookup::getMediaOffset(MediaPlayReq const& req, MediaSampleDesc& desc, OpResult& result) const {
  result = OpResult();
  if (req.sample < 0) return false;
  unsigned long long const n = static_cast<unsigned long long>(req.sample);
  bool parsed = false;
  MpegMediaObj& obj = const_cast<MpegMediaClipDesc&>(m_clip).getNativeObj();
  MpegMediaObj::Hold hold(obj.getLock());
  // The first request learns the GOP structure its answer depends on.
  settleGopStructure();
  if (!m_endOfData && n >= m_next.sample.anchor()) {
    if (!parseTo(n, req.agent, parsed)) return false;
    // The walk that meets the end makes the length exact, whichever
    // request it answers.
    if (m_endOfData) {
      obj.update(static_cast<unsigned>(m_sa.size()), true);
      parsed = false;
    }
  }
  if (n >= m_sa.size()) return false;

  PerSample const& r = m_sa[n];
  SampleInfo info;
  info.setEncoding(static_cast<SampleCodingType>(r.type()));
  info.setSize(r.size());
  if (r.type() == mpegPixCodingI) info.setRefType(m_closedGop ? 14 : 10);
  int const displayOffset = static_cast<int>(r.displayOrder()) - static_cast<int>(n);
  if (req.adjustedOffsets) {
    info.setDisplayOffset(displayOffset + 1);
    if (n == 0) info.setUnknownTemporalOffset();
    else info.setTemporalOffset(m_sa[n - 1].temporalOffset() - 1);
  } else {
    info.setDisplayOffset(displayOffset);
    info.setTemporalOffset(r.temporalOffset());
  }
  desc.set(1, n, r.fileOffset(), info, 0, req.wrapped);
  desc.dataSample = m_decodeDelay == 1 ? r.anchor() : n;
  if (parsed) obj.update(static_cast<unsigned>(m_sa.size()), false);
  return true;
}

bool MpegMediaLookup::readWalked(MediaSampleInMovie const& sample, MediaIoBuf& buffer) const {
  MpegMediaObj::Hold hold(m_clip.getNativeObj().getLock());
  return EsWalkReads::read(m_window, sample, buffer);
}

// ---------------------------------------------------------------------------
// Recording

unsigned MpegMediaLookup::addRecordedFrame(MediaRecordReq const& req) {
  m_next.reset(m_size);
  m_next.set(req.info.getEncoding(), static_cast<unsigned>(m_sa.size()));
  m_next.sample.setSize(req.info.getSize());
  m_sa.push_back(m_next.sample);
  m_size += req.info.getSize();
  return req.info.getSize();
}

bool MpegMediaLookup::addSamples(MediaRecordReq const& req, MediaSampleDesc& desc, OpResult& result) {
  result = OpResult();
  MpegMediaObj::Hold hold(m_clip.getNativeObj().getLock());
  unsigned long long const index = m_sa.size();
  addRecordedFrame(req);
  PerSample const& r = m_sa.back();
  desc.set(1, index, r.fileOffset(), req.info, 0, req.wrapped);
  desc.dataSample = r.anchor();
  m_clip.getNativeObj().update(static_cast<unsigned>(m_sa.size()), false);
  return true;
}

// ---------------------------------------------------------------------------
// SMPTE 328M ancillary data of a picture

bool MpegMediaLookup::parsePictUserData(simpleSglList_t const& data) const {
  if (data.count == 0) return false;
  MpegEs es(data.array, data.count, false, MpegEs::kNone);
  es.MaskErrorMessages(true);
  unsigned ancSize = 2, lineMask = 0;
  MpegStartCodeVal code;
  unsigned block = 0;
  for (;;) {
    if (!es.FindStartCode(&code, &block)) return false;
    if (code == mpegExtensionStartCode) continue;
    if (code != mpegUserDataStartCode) return false;
    unsigned header = 0;
    if (es.ReadBits(16, &header) && header == 1) break;
  }
  // The element walk steps from an element already seen: starting at the
  // block's start code makes the first element count too.
  if (!es.Seek(block, 0, true)) return false;
  unsigned position = 0, size = 0, line = 0;
  VxFieldId field = vxFieldBoth;
  while (es.GetAncSmpte328(&position, &size, &field, &line)) {
    if (line > mpegmedialookup_detail::kMaxAncLine) return false;
    unsigned groups = 0, got = 0;
    if (!es.Seek(position, 16, true) || !es.ReadBits(16, &groups)) return false;
    SMPTE_291M::FlaggedPacketHeader packet;
    if (!es.ReadPayloadSmpte328(groups, packet.bytes(), packet.size(), &got)) return false;
    if (packet.flag() != 0xFFFF) return false;
    ancSize += S436m::FrameElementValue::headerSize() + ((packet.packetSize() - 4 + 3) & ~3u);
    lineMask |= 1u << line;
    if (!es.Seek(position - 1, 0, true)) return false;
  }
  if (lineMask != 0) {
    m_vbiMask |= lineMask;
    ancSize = ancSize * 5 / 4;
    if (m_ancSize < ancSize) {
      m_ancSizeFixed = m_ancSize == 0;
      m_ancSize = ancSize;
    } else if (m_ancSize > ancSize) {
      m_ancSizeFixed = false;
    }
  }
  return true;
}
