// The timecode sample description and the timecode samples of its track.
#include "quicktime/qtdesc/qttimecodedesc.h"

#include <cstring>

#include "fileio/basicfileio.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"

namespace qttimecodedesc_detail {

uint32_t be32(unsigned char const* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The body of an atom (after its header and version word) from the file,
// at most limit bytes; empty when it cannot be read.
std::vector<unsigned char> readBody(BasicFileIO* fp, BaseQtAtom const* atom, unsigned long long limit) {
  std::vector<unsigned char> body;
  if (!fp || !atom) return body;
  unsigned long long skip = atom->getHeaderSize() + 4ull;
  if (atom->getSize() <= skip) return body;
  unsigned long long n = atom->getSize() - skip;
  if (n > limit) n = limit;
  body.resize(static_cast<size_t>(n));
  int got = fp->read(atom->getFileOffset() + skip, body.data(), static_cast<int>(n));
  body.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return body;
}

}  // namespace qttimecodedesc_detail

// ---- QtFileTimecodeSamples ----

QtFileTimecodeSamples::QtFileTimecodeSamples(BaseQtAtom const& below) {
  using qttimecodedesc_detail::be32;
  using qttimecodedesc_detail::readBody;
  BaseQtAtom const* mdia = below.findParent(qtFourCC("mdia"));
  BaseQtAtom const* stbl = mdia ? mdia->findAtom("minf.stbl") : nullptr;
  AutoRefPtr<BasicFileIO> fp = below.getRootFp();
  if (!stbl || !fp.get()) return;
  BaseQtAtom const* stsz = stbl->findAtom("stsz");
  BaseQtAtom const* stsc = stbl->findAtom("stsc");
  BaseQtAtom const* stco = stbl->findAtom("stco");
  bool wide = false;
  if (!stco) {
    stco = stbl->findAtom("co64");
    wide = true;
  }
  if (!stsz || !stsc || !stco) return;
  std::vector<unsigned char> sz = readBody(fp.get(), stsz, 8);
  if (sz.size() < 8) return;
  m_sampleSize = be32(sz.data());
  m_sampleCount = be32(sz.data() + 4);
  unsigned entry = wide ? 8 : 4;
  std::vector<unsigned char> co = readBody(fp.get(), stco, 4ull + entry * 1ull * maxChunks);
  if (co.size() < 4) return;
  unsigned long long nChunks = be32(co.data());
  if (nChunks > (co.size() - 4) / entry) nChunks = (co.size() - 4) / entry;
  for (unsigned long long i = 0; i < nChunks; ++i) {
    unsigned char const* p = co.data() + 4 + i * entry;
    m_chunks.push_back(wide ? (static_cast<unsigned long long>(be32(p)) << 32) | be32(p + 4) : be32(p));
  }
  std::vector<unsigned char> sc = readBody(fp.get(), stsc, 4ull + 12ull * maxChunks);
  if (sc.size() < 4) return;
  unsigned long long nRuns = be32(sc.data());
  if (nRuns > (sc.size() - 4) / 12) nRuns = (sc.size() - 4) / 12;
  for (unsigned long long i = 0; i < nRuns; ++i) {
    unsigned char const* p = sc.data() + 4 + i * 12;
    Run r{be32(p), be32(p + 4)};
    // Runs must start after each other, at chunk 1 or later.
    if (r.firstChunk == 0 || (!m_runs.empty() && r.firstChunk <= m_runs.back().firstChunk)) break;
    m_runs.push_back(r);
  }
  m_valid = true;
}

bool QtFileTimecodeSamples::findChunk(unsigned index, unsigned& chunk, unsigned& firstSample,
                                      unsigned& perChunk) const {
  unsigned long long sample = 0;
  unsigned long long nChunks = m_chunks.size();
  for (size_t i = 0; i < m_runs.size(); ++i) {
    unsigned long long first = m_runs[i].firstChunk - 1ull;
    if (first >= nChunks) break;
    unsigned long long end = i + 1 < m_runs.size() ? m_runs[i + 1].firstChunk - 1ull : nChunks;
    if (end > nChunks) end = nChunks;
    unsigned long long per = m_runs[i].perChunk;
    unsigned long long samples = (end - first) * per;
    if (per && index < sample + samples) {
      unsigned long long k = (index - sample) / per;
      chunk = static_cast<unsigned>(first + k);
      firstSample = static_cast<unsigned>(sample + k * per);
      perChunk = static_cast<unsigned>(per);
      return true;
    }
    sample += samples;
  }
  return false;
}

// ---- QtTimecodeSampleDesc ----

QtTimecodeSampleDesc::QtTimecodeSampleDesc(QtAtomSampleDesc const& owner, unsigned dataRefIndex)
    : QtSampleDesc(owner, 34, dataRefIndex) {
  m_format = qtFourCC("tmcd");
}

bool QtTimecodeSampleDesc::decode(QtAtomBuffer& buf) {
  decodeHead(buf);
  m_reserved4 = BaseQtAtom::decodeUint32(buf);
  m_flags = BaseQtAtom::decodeUint32(buf);
  m_timeScale = BaseQtAtom::decodeUint32(buf);
  m_frameDuration = BaseQtAtom::decodeUint32(buf);
  m_numFrames = BaseQtAtom::decodeUint8(buf);
  m_reserved1.decode(buf);
  keepRest(buf);
  return true;
}

void QtTimecodeSampleDesc::encode(QtAtomBuffer& buf) const {
  encodeHead(buf);
  for (uint32_t v : {m_reserved4, m_flags, m_timeScale, m_frameDuration}) BaseQtAtom::encode(buf, static_cast<unsigned>(v));
  BaseQtAtom::encode(buf, static_cast<unsigned char>(m_numFrames));
  m_reserved1.encode(buf);
  m_rest.encode(buf);
  if (m_needsWrite) writeTimecodes();
}

void QtTimecodeSampleDesc::set(uint32_t flags, unsigned timeScale, unsigned frameDuration, unsigned numFrames) const {
  m_owner.write();
  me()->m_flags = flags;
  me()->m_timeScale = timeScale;
  me()->m_frameDuration = frameDuration;
  me()->m_numFrames = static_cast<uint8_t>(numFrames);
}

QtTimeCode const* QtTimecodeSampleDesc::getTimecode(unsigned index) const {
  QtFileTimecodeSamples tables(m_owner);
  return getTimecode(tables, index);
}

QtTimeCode const* QtTimecodeSampleDesc::getTimecode(QtTimecodeSamples const& tables, unsigned index) const {
  AutoRefPtr<BasicFileIO> fp = m_owner.getRootFp();
  if (!fp.get() || !tables.valid()) return nullptr;
  if (index < m_timecodes.size() && !m_timecodes[index].isZero()) return &m_timecodes[index];
  char const* path = m_owner.getMoviePath();
  unsigned sz = tables.getFixedSampleSize();
  unsigned n = tables.getSampleCount();
  unsigned nChunks = tables.getChunkCount();
  if (sz != 4 || n == 0 || nChunks == 0) {
    errorMsg("%s: getTimecode fails; sz=%d,n=%d,co[%d]=%lld\n", path, static_cast<int>(sz), static_cast<int>(n),
             static_cast<int>(nChunks), static_cast<long long>(tables.getChunkOffset(0)));
    return nullptr;
  }
  if (n < index) {
    errorMsg("%s: getTimecode fails: index=%d,n=%d\n", path, static_cast<int>(index), static_cast<int>(n));
    return nullptr;
  }
  unsigned chunk = 0, first = 0, per = 0;
  if (!tables.findChunk(index, chunk, first, per) || first >= n) {
    errorMsg("%s: getTimecode fails: can't find chunk for index=%d\n", path, static_cast<int>(index));
    return nullptr;
  }
  // Only samples the table counts, and only a window of them at a time.
  if (per > n - first) per = n - first;
  unsigned start = first + (index - first) / readWindow * readWindow;
  unsigned count = first + per - start;
  if (count > readWindow) count = readWindow;
  unsigned long long at = tables.getChunkOffset(chunk) + 4ull * (start - first);
  long long fileSize = fp->size();
  unsigned long long bytes = 4ull * count;
  std::vector<unsigned char> data;
  int got = -1;
  if (fileSize >= 0 && at <= static_cast<unsigned long long>(fileSize) &&
      bytes <= static_cast<unsigned long long>(fileSize) - at) {
    data.resize(static_cast<size_t>(bytes));
    got = fp->read(at, data.data(), static_cast<int>(bytes));
  }
  if (got < static_cast<int>(bytes)) {
    errorMsg("%s: getTimecode failed while reading chunk=%d\n", path, static_cast<int>(chunk));
    return nullptr;
  }
  QtTimecodeSampleDesc* d = me();
  if (d->m_timecodes.size() < start + count) d->m_timecodes.resize(start + count);
  for (unsigned i = 0; i < count; ++i) {
    unsigned v = qttimecodedesc_detail::be32(data.data() + 4 * i);
    QtTimeCode& tc = d->m_timecodes[start + i];
    if (m_flags & counter)
      tc.setDiscrete(v);
    else
      tc.setCounter(v, m_timeScale, m_frameDuration, (m_flags & dropFrame) != 0);
  }
  return index < m_timecodes.size() ? &m_timecodes[index] : nullptr;
}

bool QtTimecodeSampleDesc::setTimecode(QtTimeCode const& tc) const {
  QtTimecodeSampleDesc* d = me();
  d->m_needsWrite = true;
  if (d->m_timecodes.empty()) d->m_timecodes.emplace_back();
  bool drop = tc.dropFrame();
  uint32_t flags = drop ? (m_flags | dropFrame) : (m_flags & ~uint32_t(dropFrame));
  if (flags & counter)
    d->m_timecodes[0].setDiscrete(tc.getDiscrete());
  else
    d->m_timecodes[0].setCounter(tc.getCounter(m_timeScale, m_frameDuration), m_timeScale, m_frameDuration, drop);
  m_owner.write();
  d->m_flags = flags;
  return true;
}

bool QtTimecodeSampleDesc::writeTimecodes() const {
  QtFileTimecodeSamples tables(m_owner);
  return writeTimecodes(tables);
}

bool QtTimecodeSampleDesc::writeTimecodes(QtTimecodeSamples const& tables) const {
  AutoRefPtr<BasicFileIO> fp = m_owner.getRootFp();
  if (!tables.valid() || !fp.get() || !fp->writable()) return false;
  unsigned sz = tables.getFixedSampleSize();
  unsigned n = tables.getSampleCount();
  unsigned nChunks = tables.getChunkCount();
  if (sz != 4 || n < m_timecodes.size() || nChunks == 0) {
    errorMsg("%s: writeTimecode fails; sz=%d,n=%d,co[%d]=%lld\n", m_owner.getMoviePath(), static_cast<int>(sz),
             static_cast<int>(n), static_cast<int>(nChunks), static_cast<long long>(tables.getChunkOffset(0)));
    return false;
  }
  unsigned long long at = tables.getChunkOffset(0);
  for (QtTimeCode const& tc : m_timecodes) {
    unsigned v = (m_flags & counter) ? tc.getDiscrete() : tc.getCounter(m_timeScale, m_frameDuration);
    unsigned char bytes[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                              static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    if (fp->write(at, bytes, 4) != 4) return false;
    at += 4;
  }
  me()->m_needsWrite = false;
  return true;
}

void QtTimecodeSampleDesc::show(unsigned indent) const {
  FormatStr text("%*stimecode: %s,frame=%d/%d,%dfps\n%*sflags=%s", static_cast<int>(indent), "",
                 headString().c_str(), static_cast<int>(m_frameDuration), static_cast<int>(m_timeScale), m_numFrames,
                 static_cast<int>(indent), "", (m_flags & dropFrame) ? "drop," : "nondrop,");
  if (m_flags & wrap24) text += "wrap@24,";
  if (m_flags & negativeOk) text += "negok,";
  text += (m_flags & counter) ? "tapecnt," : "discrete,";
  QtFileTimecodeSamples tables(m_owner);
  if (!tables.valid()) {
    text += "tc=";
  } else if (tables.getSampleCount() == 1) {
    QtTimeCode const* tc = getTimecode(tables, 0);
    text += "tc=";
    if (tc) text += tc->toString();
  } else {
    unsigned n = tables.getSampleCount();
    bool all = quicktimeDbg.on(qtDbgAllSizes);
    text.format("tc[%d]={", static_cast<int>(n));
    if (all) text.format("\n%*s0: ", static_cast<int>(indent), "");
    for (unsigned i = 0; i < n; ++i) {
      if (!all && n > 3 && i == 2) {
        text += ", ...";
        i = n - 1;
      }
      QtTimeCode const* tc = getTimecode(tables, i);
      if (!tc) break;
      if (all && i && i % 3 == 0)
        text.format(",\n%*s%d: ", static_cast<int>(indent), "", static_cast<int>(i));
      else if (i % 3 != 0 || (!all && i == n - 1 && n > 3))
        text += ", ";
      text += tc->toString();
    }
    text += "}";
  }
  infoMsg("%s", text.get());
}
