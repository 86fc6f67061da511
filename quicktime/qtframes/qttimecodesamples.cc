// The timecode samples of a timecode track: read from the media data on
// demand and written back, placed through the track's sample sizes,
// sample-to-chunk runs and chunk offsets; and the description's listing,
// which shows them.
#include <cstring>
#include <vector>

#include "fileio/basicfileio.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "quicktime/qtdesc/qttimecodedesc.h"
#include "quicktime/qtframes/qtsampletable.h"
#include "quicktime/qttables/qtchunkoff.h"
#include "quicktime/qttables/qtsamplechunk.h"
#include "quicktime/qttables/qtsamplesize.h"

namespace qttimecodesamples_detail {

uint32_t be32(unsigned char const* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The tables that place timecode samples: all three, or none.
bool placing(QtSampleTable const& t) { return t.getStsz() && t.getStsc() && t.getStco(); }

}  // namespace qttimecodesamples_detail

QtSampleTable QtTimecodeSampleDesc::ownTables() const {
  QtSampleTable tables(dynamic_cast<QtAtomHeader const*>(m_owner.findParent(qtFourCC("mdia"))));
  tables.validate();  // the timecode needs only the tables that place samples
  return tables;
}

QtTimeCode const* QtTimecodeSampleDesc::getTimecode(unsigned index) const { return getTimecode(ownTables(), index); }

QtTimeCode const* QtTimecodeSampleDesc::getTimecode(QtSampleTable const& tables, unsigned index) const {
  AutoRefPtr<BasicFileIO> fp = m_owner.getRootFp();
  if (!fp.get() || !qttimecodesamples_detail::placing(tables)) return nullptr;
  if (index < m_timecodes.size() && !m_timecodes[index].isZero()) return &m_timecodes[index];
  char const* path = m_owner.getMoviePath();
  QtAtomSampleChunkOff const* co = tables.getStco();
  unsigned sz = tables.getStsz()->getFixedSampleSize();
  unsigned n = tables.getStsz()->getNumEntries();
  unsigned nChunks = co->getNumEntries();
  if (sz != 4 || n == 0 || nChunks == 0) {
    errorMsg("%s: getTimecode fails; sz=%d,n=%d,co[%d]=%lld\n", path, static_cast<int>(sz), static_cast<int>(n),
             static_cast<int>(nChunks), static_cast<long long>(co->getChunkOffset(0, nullptr)));
    return nullptr;
  }
  if (n < index) {
    errorMsg("%s: getTimecode fails: index=%d,n=%d\n", path, static_cast<int>(index), static_cast<int>(n));
    return nullptr;
  }
  QtChunkSet set;
  bool found = tables.getStsc()->getChunkSet(index, set);
  QtChunkSet::Chunk where = set.getChunk(index);
  unsigned long long first64 = where.firstSample;
  unsigned chunk = where.chunk;
  unsigned per = set.samplesPerChunk;
  if (!found || chunk >= nChunks || first64 >= n || index >= first64 + per) {
    errorMsg("%s: getTimecode fails: can't find chunk for index=%d\n", path, static_cast<int>(index));
    return nullptr;
  }
  unsigned first = static_cast<unsigned>(first64);
  // Only samples the table counts, and only a window of them at a time.
  if (per > n - first) per = n - first;
  unsigned start = first + (index - first) / readWindow * readWindow;
  unsigned count = first + per - start;
  if (count > readWindow) count = readWindow;
  unsigned long long at = co->getChunkOffset(chunk, nullptr) + 4ull * (start - first);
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
    unsigned v = qttimecodesamples_detail::be32(data.data() + 4 * i);
    QtTimeCode& tc = d->m_timecodes[start + i];
    if (m_flags & counter)
      tc.setDiscrete(v);
    else
      tc.setCounter(v, m_timeScale, m_frameDuration, (m_flags & dropFrame) != 0);
  }
  return index < m_timecodes.size() ? &m_timecodes[index] : nullptr;
}

bool QtTimecodeSampleDesc::writeTimecodes(QtSampleTable const& tables) const {
  AutoRefPtr<BasicFileIO> fp = m_owner.getRootFp();
  if (!qttimecodesamples_detail::placing(tables) || !fp.get() || !fp->writable()) return false;
  QtAtomSampleChunkOff const* co = tables.getStco();
  unsigned sz = tables.getStsz()->getFixedSampleSize();
  unsigned n = tables.getStsz()->getNumEntries();
  unsigned nChunks = co->getNumEntries();
  if (sz != 4 || n < m_timecodes.size() || nChunks == 0) {
    errorMsg("%s: writeTimecode fails; sz=%d,n=%d,co[%d]=%lld\n", m_owner.getMoviePath(), static_cast<int>(sz),
             static_cast<int>(n), static_cast<int>(nChunks), static_cast<long long>(co->getChunkOffset(0, nullptr)));
    return false;
  }
  unsigned long long at = co->getChunkOffset(0, nullptr);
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

namespace qttimecodesamples_detail {

bool writeOwnTimecodes(QtTimecodeSampleDesc const& desc) { return desc.writeTimecodes(desc.ownTables()); }

// The samples' part of the description's listing.
void showSamples(QtTimecodeSampleDesc const& desc, FormatStr& text, unsigned indent) {
  QtSampleTable tables = desc.ownTables();
  unsigned n = placing(tables) ? tables.getStsz()->getNumEntries() : 0;
  if (!placing(tables)) {
    text += "tc=";
  } else if (n == 1) {
    QtTimeCode const* tc = desc.getTimecode(tables, 0);
    text += "tc=";
    if (tc) text += tc->toString();
  } else {
    bool all = quicktimeDbg.on(qtDbgAllSizes);
    text.format("tc[%d]={", static_cast<int>(n));
    if (all) text.format("\n%*s0: ", static_cast<int>(indent), "");
    for (unsigned i = 0; i < n; ++i) {
      if (!all && n > 3 && i == 2) {
        text += ", ...";
        i = n - 1;
      }
      QtTimeCode const* tc = desc.getTimecode(tables, i);
      if (!tc) break;
      if (all && i && i % 3 == 0)
        text.format(",\n%*s%d: ", static_cast<int>(indent), "", static_cast<int>(i));
      else if (i % 3 != 0 || (!all && i == n - 1 && n > 3))
        text += ", ";
      text += tc->toString();
    }
    text += "}";
  }
}

QtTimecodeSampleDesc::TableAccess const tableAccess = {writeOwnTimecodes, showSamples};

struct TableAccessInstall {
  TableAccessInstall() { QtTimecodeSampleDesc::installTableAccess(&tableAccess); }
} const tableAccessInstall;

}  // namespace qttimecodesamples_detail
