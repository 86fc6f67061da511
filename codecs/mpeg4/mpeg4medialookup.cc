// The MPEG-4 visual sample lookup: a lazy scan of the stream's start codes
// into a table of samples (one per VOP), with coding types, anchors, time
// codes and the GOP shape, resumed on later requests and on file growth;
// recorded frames are appended instead when writing.
//
// What a sample spans: it begins at the first sequence or group-of-VOP start
// code after the previous sample, or at its own VOP start code when no such
// header comes between, and ends where the next sequence, group-of-VOP or
// VOP start code begins, or at the end of the data. Bytes before the first
// sequence header belong to no sample; an S-VOP's bytes open the next
// sample.
#include "codecs/mpeg4/mpeg4mediafile.h"
#include "foundation/messages.h"
#include "mediaagent.h"

namespace mpeg4medialookup_detail {

// Above this many ticks per frame the 32-bit time sequence may overflow.
unsigned const kMaxTicksPerFrame = 49710;
// Samples indexed when the lookup is made.
long long const kOpeningSample = 60;
// The sample a sequence coding not yet known is found by.
long long const kCodingSample = 2;

SequenceCodingType const kCodingUnknown = static_cast<SequenceCodingType>(0xFFFFFFFFu);

OpResult note(OpResult::Type type, int code, char const* function, unsigned line) {
  return OpResult(type, code, mpeg4OpSubsystem, OpCodeLocation("mpeg4mediafile", function, line));
}

}  // namespace mpeg4medialookup_detail

// ---- Samples --------------------------------------------------------------------

void Mpeg4MediaLookup::NextSample::set(SampleCodingType t, unsigned n) {
  unsigned distance = n - m_lastAnchor;
  if (t == codingI || t == codingP) {
    if (m_lastAnchor > n) {
      distance = 0;
      errorMsg("Mpeg4MediaObj: disjoint sample on P/I%d --> P%d", static_cast<int>(m_lastAnchor), static_cast<int>(n));
    }
    m_lastAnchor = n;
  }
  PerSample::set(t, distance);
}

void Mpeg4MediaLookup::NextSample::set(Mpeg4Parse::Mp4VopCodingType v, unsigned n) {
  SampleCodingType t = v == Mpeg4Parse::vopI ? codingI : v == Mpeg4Parse::vopP ? codingP
                       : v == Mpeg4Parse::vopB ? codingB : codingUnknown;
  set(t, n);
}

// ---- The lookup -------------------------------------------------------------------

Mpeg4MediaLookup* Mpeg4MediaLookup::create(Mpeg4MediaClipDesc& clip) { return new Mpeg4MediaLookup(clip); }

Mpeg4MediaLookup::Mpeg4MediaLookup(Mpeg4MediaClipDesc& clip)
    : RawEssenceLookup<Mpeg4MediaClipDesc>(clip, clip.getNativeObj().openSelf()) {
  MediaSampleDesc sd;
  OpResult r;
  getMediaOffset(MediaPlayReq(mpeg4medialookup_detail::kOpeningSample, 1, MediaAgent(), false), sd, r);
  r.discard();
  findGopShape();
  if (m_file.get()) m_file->close();
}

Mpeg4MediaLookup::~Mpeg4MediaLookup() = default;

void Mpeg4MediaLookup::findGopShape() {
  size_t i = m_sa.size();
  while (i > 0 && m_sa[i - 1].type() != codingI) --i;
  if (i == 0) return;
  --i;   // the last I sample
  unsigned np = 0, nb = 0;
  while (i > 0) {
    SampleCodingType t = m_sa[--i].type();
    if (t == codingI) {
      m_np = np;
      m_nb = nb;
      return;
    }
    if (t == codingP) ++np;
    else if (t == codingB && np == 0) ++nb;
  }
}

OpResult Mpeg4MediaLookup::update(MediaOffsetSummary const&) {
  return mpeg4medialookup_detail::note(OpResult::WarningType, MediaCoreOpSubsystem::internalError,
                                       "Mpeg4MediaLookup::update", __LINE__);
}

void Mpeg4MediaLookup::noteOffset(unsigned long long offset) const {
  if (m_next.hasOffset()) {
    // A record without a VOP yet keeps its earlier start.
    if (m_next.type() == codingUnknown) return;
    unsigned long long start = m_next.fileOffset();
    unsigned long long size = offset > start ? offset - start : 0;
    m_next.setSize(size < 0xFFFFFFFFull ? static_cast<unsigned>(size) : 0xFFFFFFFFu);
    m_sa.push_back(m_next.sample());
  }
  m_next.reset(offset);
}

unsigned Mpeg4MediaLookup::getVopTimeSeq(Mpeg4Parse::VideoObjectPlane const& vop, unsigned n) const {
  Mpeg4Parse::VideoObjectLayer const& vol = m_vos.videoObjectLayer();
  unsigned short fixed = vol.fixed_vop_time_increment.get();
  unsigned short increment = vop.vop_time_increment.get();
  if (vol.fixed_vop_rate.get() && fixed != 0 && increment % fixed != 0)
    m_clamp.warning("%s: %c%u, vop_time_increment (%hu) not a multiple of fixed_vop_time_increment (%hu)\n",
                    "getVopTimeSeq", "IPBS"[static_cast<unsigned>(vop.vop_coding_type.get()) & 3u], n, increment,
                    fixed);
  unsigned seconds = vop.modulo_time_base.get() * static_cast<unsigned>(vol.vop_time_increment_resolution.get());
  // A B-VOP counts its seconds from the reference before the last one (the
  // one before it in display order); I, P and S-VOPs move the references on.
  if (vop.vop_coding_type.get() == Mpeg4Parse::vopB) return m_prevTimeBase + seconds + increment;
  m_prevTimeBase = m_timeBase;
  m_timeBase += seconds;
  return m_timeBase + increment;
}

MediaTimecode Mpeg4MediaLookup::getTc(unsigned long long n) const {
  Mpeg4Parse::VideoObjectLayer const& vol = m_vos.videoObjectLayer();
  FixedPoint<16u> rate = vol.realFrameRate();
  unsigned long long resolution = vol.vop_time_increment_resolution.get();
  if (resolution == 0) resolution = 1;
  unsigned long long ms = static_cast<unsigned long long>(m_sa[n].timecode()) * 1000ull / resolution;
  unsigned long long hours = ms / 3600000ull;
  ms %= 3600000ull;
  unsigned long long minutes = ms / 60000ull;
  ms %= 60000ull;
  unsigned long long seconds = ms / 1000ull;
  ms %= 1000ull;
  unsigned frames = (rate * static_cast<unsigned>(ms) / 1000u).round().uint32Value();
  return MediaTimecode(static_cast<unsigned>(hours), static_cast<unsigned>(minutes), static_cast<unsigned>(seconds),
                       frames, false, rate, 0);
}

SequenceCodingType Mpeg4MediaLookup::getSequenceCoding() const {
  // The index and the scan's state change under the object's lock while
  // other threads read.
  Mpeg4MediaObj::Hold hold(m_clip.getNativeObj().getLock());
  SequenceCodingType coding = m_clip.storedSequenceCoding();
  // While a scan runs, the stored coding is the answer: asking the scan
  // again would re-enter it.
  if (m_scanning || coding != mpeg4medialookup_detail::kCodingUnknown || m_sa.size() >= 4) return coding;
  MediaSampleDesc sd;
  OpResult r;
  getMediaOffset(MediaPlayReq(mpeg4medialookup_detail::kCodingSample, 1, MediaAgent(), false), sd, r);
  r.discard();
  return m_clip.storedSequenceCoding();
}

unsigned Mpeg4MediaLookup::estimateLength() const {
  Mpeg4MediaObj::Hold hold(m_clip.getNativeObj().getLock());
  // A writer knows what it recorded.
  if (m_clip.getNativeObj().getDesc().writable) return static_cast<unsigned>(m_sa.size());
  if (!m_file.get()) return 0;
  long long size = m_file->size();
  unsigned long long bytes = size > 0 ? static_cast<unsigned long long>(size) : 0;
  unsigned long long estimate;
  // The sample being assembled is one more: a reader that goes up to the
  // length asks for it, which scans on, until a scan meets the end.
  unsigned long long seen = m_sa.size() + (m_next.hasOffset() && m_next.type() != codingUnknown ? 1 : 0);
  if (m_atEnd && bytes == m_scanExtent) {
    // Scanned to the end: the count is known.
    estimate = m_sa.size();
    seen = 0;
  } else if (!m_sa.empty()) {
    unsigned long long average = m_sa.back().endOffset() / m_sa.size();
    if (average == 0) return bytes ? 1 : 0;
    estimate = (bytes + average - 1) / average;
  } else if (unsigned bitRate = m_vos.videoObjectLayer().bit_rate.value) {
    FixedPoint<16u> seconds = FixedPoint<16u>(bytes * 8) / FixedPoint<16u>(bitRate);
    estimate = (seconds * m_vos.videoObjectLayer().realFrameRate()).round().uint64Value();
  } else {
    estimate = bytes ? 1 : 0;
  }
  if (estimate < seen) estimate = seen;
  return estimate < 0xFFFFFFFFull ? static_cast<unsigned>(estimate) : 0xFFFFFFFFu;
}

void Mpeg4MediaLookup::onSequence(BitChunkParser& p, long long at) const {
  noteOffset(static_cast<unsigned long long>(at));
  m_vos.decode(p);
  if (!m_vos.isPresent()) return;
  Mpeg4Parse::VideoObjectLayer const& vol = m_vos.videoObjectLayer();
  if (getSequenceCoding() != sequenceLongGop)
    m_clip.setSequenceCoding(vol.random_accessible_vol.get() ? sequenceIntra : sequenceLongGop);
  if (vol.assumedFixedVopTimeIncrement() > mpeg4medialookup_detail::kMaxTicksPerFrame)
    errorMsg("%s: ticks per frame (%u) exceeds limit (%u), timecode overflow possible\n", "getMediaOffset",
             static_cast<unsigned>(vol.assumedFixedVopTimeIncrement()), mpeg4medialookup_detail::kMaxTicksPerFrame);
}

bool Mpeg4MediaLookup::onVop(BitChunkParser& p, long long at) const {
  Mpeg4Parse::VideoObjectPlane vop;
  vop.decode(p, m_vos.videoObjectLayer());
  if (!vop.isPresent()) {
    errorMsg("can't parse VOP header\n");
    return false;
  }
  noteOffset(static_cast<unsigned long long>(at));
  unsigned n = static_cast<unsigned>(m_sa.size());
  m_next.set(vop.vop_coding_type.get(), n);
  m_next.setTimecode(getVopTimeSeq(vop, n));
  if (vop.vop_coding_type.get() != Mpeg4Parse::vopI) m_clip.setSequenceCoding(sequenceLongGop);
  return true;
}

bool Mpeg4MediaLookup::scan(unsigned long long n, MediaAgent agent) const {
  using namespace Mpeg4Parse;
  if (!m_file.get()) return false;
  long long size = m_file->size();
  if (size < 0 || static_cast<unsigned long long>(size) == m_scanExtent || !m_file->open()) return false;
  Mpeg4MediaObj& obj = m_clip.getNativeObj();
  if (!m_parser.get()) {
    m_parser = new FileBitChunkParser(*m_file, 0);
  } else {
    OpResult r;
    m_scanIo = obj.getFp(r, obj.getMediaId(0), agent);
    r.discard();
    m_parser->setIo(m_scanIo.get() ? *m_scanIo : *m_file);
    // The last scan read to the end of the data: read again from where a
    // start code cut by that end could begin.
    if (m_atEnd) m_parser->seek(m_resumeOffset);
  }
  m_atEnd = false;
  m_scanning = true;
  DynamicBcp& p = m_parser->getBcp();
  bool indexed = false;
  unsigned long long lastCodeEnd = m_resumeOffset;
  while (n >= m_sa.size()) {
    Mp4StartCodeVal v = nextStartCode(p);
    if (v == scvNone) break;
    // The cache is empty after the scan: the parse pointer is the offset.
    long long after = p.getSegFileOffset(0, true);
    long long at = after - 4;
    lastCodeEnd = static_cast<unsigned long long>(after);
    if (v == scvVisualObjectSequence) {
      onSequence(p, at);
    } else if (v == scvVisualObjectSequenceEnd) {
      m_vos.reset();
      m_timeBase = m_prevTimeBase = 0;
    } else if (!m_vos.videoObjectLayer().isPresent()) {
      continue;
    } else if (v == scvGroupOfVop) {
      noteOffset(static_cast<unsigned long long>(at));
      m_gov.decode(p);
      m_timeBase = m_prevTimeBase =
          m_gov.time_code.getSeconds() * static_cast<unsigned>(m_vos.videoObjectLayer().vop_time_increment_resolution.get());
    } else if (v == scvVop) {
      if (onVop(p, at)) indexed = true;
    }
  }
  m_scanning = false;
  if (n < m_sa.size()) return indexed;
  // The end of the data closes the last sample.
  p.pushBackCache();
  unsigned long long end = static_cast<unsigned long long>(p.getSegFileOffset(0, true));
  noteOffset(end);
  m_scanExtent = end;
  m_atEnd = true;
  m_resumeOffset = end >= 3 && end - 3 > lastCodeEnd ? end - 3 : lastCodeEnd;
  m_file->close();
  obj.update(m_sa.size(), true);
  return false;
}

bool Mpeg4MediaLookup::getMediaOffset(MediaPlayReq const& req, MediaSampleDesc& sd, OpResult& result) const {
  result = OpResult();
  if (req.sample < 0) return false;
  Mpeg4MediaObj::Hold hold(m_clip.getNativeObj().getLock());
  unsigned long long n = static_cast<unsigned long long>(req.sample);
  bool indexed = false;
  if (n >= m_sa.size()) {
    indexed = scan(n, req.agent);
    if (n >= m_sa.size()) return false;
  }
  PerSample const& entry = m_sa[n];
  SampleInfo info;
  info.setEncoding(entry.type());
  info.setSize(entry.size());
  sd.reset();
  sd.set(1, n, entry.fileOffset(), info, 0, false);
  sd.timecode = getTc(n);
  sd.tcAvail = sd.timecode.isValid();
  if (indexed) m_clip.getNativeObj().update(m_sa.size(), false);
  return true;
}

void Mpeg4MediaLookup::addRecordedFrame(MediaRecordReq const& req) {
  m_next.reset(m_scanExtent);
  m_next.set(req.info.getEncoding(), static_cast<unsigned>(m_sa.size()));
  m_next.setSize(req.info.getSize());
  m_sa.push_back(m_next.sample());
  m_scanExtent += req.info.getSize();
}

bool Mpeg4MediaLookup::addSamples(MediaRecordReq const& req, MediaSampleDesc& sd, OpResult& result) {
  result = OpResult();
  Mpeg4MediaObj::Hold hold(m_clip.getNativeObj().getLock());
  unsigned long long index = m_sa.size();
  addRecordedFrame(req);
  PerSample const& entry = m_sa.back();
  sd.reset();
  sd.set(1, index, entry.fileOffset(), req.info, 0, false);
  sd.chunks[0].size = req.info.getSize();
  m_clip.getNativeObj().update(m_sa.size(), false);
  return true;
}
