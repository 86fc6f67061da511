// The timecode samples of a timecode track: read from the media data on
// demand and written back, placed through the track's sample sizes,
// sample-to-chunk runs and chunk offsets; and the description's listing,
// which shows them.
#include <cstring>
#include <vector>

#include "fileio/basicfileio.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "quicktime/qtframes/qttimecodesamples.h"
#include "quicktime/qttables/qtchunkoff.h"
#include "quicktime/qttables/qtsamplechunk.h"
#include "quicktime/qttables/qtsamplesize.h"

namespace qttimecodesamples_detail {

// Moves timecode values between the media data and the timecodes held in a sample description. The
// sample table turns an index into a chunk and a file offset; getTimecode() reads a window of
// values there into the description and answers later requests from it, while writeTimecodes()
// sends the held values back. Two adapters, for writing and for listing, build the description's
// own table and are registered with QtTimecodeSampleDesc during static initialization, so that the
// description can reach this code through function pointers.
uint32_t be32(unsigned char const* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The tables that place timecode samples: all three, or none.
bool placing(QtSampleTable const& t) { return t.getStsz() && t.getStsc() && t.getStco(); }

}  // namespace qttimecodesamples_detail

// Without an enclosing "mdia" the table is bound to null, its getters return null, and callers
// stop at their placing() test.
QtSampleTable QtTimecodeSamples::ownTables(QtTimecodeSampleDesc const& desc) {
  QtSampleTable tables(dynamic_cast<QtAtomHeader const*>(desc.m_owner.findParent(qtFourCC("mdia"))));
  tables.validate();  // the timecode needs only the tables that place samples
  return tables;
}

QtTimeCode const* QtTimecodeSamples::getTimecode(QtTimecodeSampleDesc const& desc, unsigned index) {
  return getTimecode(desc, ownTables(desc), index);
}

// The result points into the description's m_timecodes, so don't keep it across another call,
// which may grow that list.
QtTimeCode const* QtTimecodeSamples::getTimecode(QtTimecodeSampleDesc const& desc, QtSampleTable const& tables,
                                                  unsigned index) {
  AutoRefPtr<BasicFileIO> fp = desc.m_owner.getRootFp();
  if (!fp.get() || !qttimecodesamples_detail::placing(tables)) return nullptr;
  // A held entry that is zero counts as not yet read, since growing the list for a later window
  // leaves unread entries before it.
  if (index < desc.m_timecodes.size() && !desc.m_timecodes[index].isZero()) return &desc.m_timecodes[index];
  char const* path = desc.m_owner.getMoviePath();
  QtAtomSampleChunkOff const* co = tables.getStco();
  unsigned sz = tables.getStsz()->getFixedSampleSize();
  unsigned n = tables.getStsz()->getNumEntries();
  unsigned nChunks = co->getNumEntries();
  // Each value is one 32-bit number, so only tables with a fixed sample size of 4 can be used.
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
  // The chunk must exist and hold the index. The first sample is kept in 64 bits here, so adding
  // the run length cannot wrap.
  if (!found || chunk >= nChunks || first64 >= n || index >= first64 + per) {
    errorMsg("%s: getTimecode fails: can't find chunk for index=%d\n", path, static_cast<int>(index));
    return nullptr;
  }
  unsigned first = static_cast<unsigned>(first64);
  // Only samples the table counts, and only a window of them at a time.
  if (per > n - first) per = n - first;
  // Rounds down to a window boundary counted from the chunk's first sample. If the window were 64,
  // first 100 and index 170 would give start 164; with 80 samples in the chunk, the count would be
  // 180 - 164 = 16.
  unsigned start = first + (index - first) / QtTimecodeSampleDesc::readWindow * QtTimecodeSampleDesc::readWindow;
  unsigned count = first + per - start;
  if (count > QtTimecodeSampleDesc::readWindow) count = QtTimecodeSampleDesc::readWindow;
  unsigned long long at = co->getChunkOffset(chunk, nullptr) + 4ull * (start - first);
  long long fileSize = fp->size();
  unsigned long long bytes = 4ull * count;
  std::vector<unsigned char> data;
  int got = -1;
  // The range is checked before anything is allocated. Testing the offset first keeps the
  // subtraction from wrapping, and a failed test leaves got at -1, which ends in the same error as
  // a short read.
  if (fileSize >= 0 && at <= static_cast<unsigned long long>(fileSize) &&
      bytes <= static_cast<unsigned long long>(fileSize) - at) {
    data.resize(static_cast<size_t>(bytes));
    got = fp->read(at, data.data(), static_cast<int>(bytes));
  }
  if (got < static_cast<int>(bytes)) {
    errorMsg("%s: getTimecode failed while reading chunk=%d\n", path, static_cast<int>(chunk));
    return nullptr;
  }
  // The description is const to callers; me() gives the writable object, whose timecodes serve as
  // a cache.
  QtTimecodeSampleDesc* d = desc.me();
  if (d->m_timecodes.size() < start + count) d->m_timecodes.resize(start + count);
  for (unsigned i = 0; i < count; ++i) {
    unsigned v = qttimecodesamples_detail::be32(data.data() + 4 * i);
    QtTimeCode& tc = d->m_timecodes[start + i];
    // The flag selects how the number is held: as it stands, or converted with the time scale,
    // frame duration and drop-frame flag. writeTimecodes() makes the same choice in reverse.
    if (desc.m_flags & QtTimecodeSampleDesc::counter)
      tc.setDiscrete(v);
    else
      tc.setCounter(v, desc.m_timeScale, desc.m_frameDuration, (desc.m_flags & QtTimecodeSampleDesc::dropFrame) != 0);
  }
  return index < desc.m_timecodes.size() ? &desc.m_timecodes[index] : nullptr;
}

bool QtTimecodeSamples::writeTimecodes(QtTimecodeSampleDesc const& desc, QtSampleTable const& tables) {
  AutoRefPtr<BasicFileIO> fp = desc.m_owner.getRootFp();
  if (!qttimecodesamples_detail::placing(tables) || !fp.get() || !fp->writable()) return false;
  QtAtomSampleChunkOff const* co = tables.getStco();
  unsigned sz = tables.getStsz()->getFixedSampleSize();
  unsigned n = tables.getStsz()->getNumEntries();
  unsigned nChunks = co->getNumEntries();
  // The table may count more samples than are held, but not fewer, or the loop would write past
  // the samples it describes.
  if (sz != 4 || n < desc.m_timecodes.size() || nChunks == 0) {
    errorMsg("%s: writeTimecode fails; sz=%d,n=%d,co[%d]=%lld\n", desc.m_owner.getMoviePath(), static_cast<int>(sz),
             static_cast<int>(n), static_cast<int>(nChunks), static_cast<long long>(co->getChunkOffset(0, nullptr)));
    return false;
  }
  unsigned long long at = co->getChunkOffset(0, nullptr);
  for (QtTimeCode const& tc : desc.m_timecodes) {
    unsigned v = (desc.m_flags & QtTimecodeSampleDesc::counter) ? tc.getDiscrete()
                                                                : tc.getCounter(desc.m_timeScale, desc.m_frameDuration);
    // Most significant byte first, the order be32() reads: 86400, or 0x00015180, becomes 00 01 51
    // 80.
    unsigned char bytes[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                              static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    // A failed write leaves the earlier values in the file and m_needsWrite as it was.
    if (fp->write(at, bytes, 4) != 4) return false;
    at += 4;
  }
  // Cleared only once every held value has been written.
  desc.me()->m_needsWrite = false;
  return true;
}

namespace qttimecodesamples_detail {

bool writeOwnTimecodes(QtTimecodeSampleDesc const& desc) {
  return QtTimecodeSamples::writeTimecodes(desc, QtTimecodeSamples::ownTables(desc));
}

// The samples' part of the description's listing.
void showSamples(QtTimecodeSampleDesc const& desc, FormatStr& text, unsigned indent) {
  QtSampleTable tables = QtTimecodeSamples::ownTables(desc);
  unsigned n = placing(tables) ? tables.getStsz()->getNumEntries() : 0;
  if (!placing(tables)) {
    text += "tc=";
  } else if (n == 1) {
    QtTimeCode const* tc = QtTimecodeSamples::getTimecode(desc, tables, 0);
    text += "tc=";
    if (tc) text += tc->toString();
  } else {
    bool all = quicktimeDbg.on(qtDbgAllSizes);
    text.format("tc[%d]={", static_cast<int>(n));
    if (all) text.format("\n%*s0: ", static_cast<int>(indent), "");
    for (unsigned i = 0; i < n; ++i) {
      // The short form shows the first two and the last: ten samples give "tc[10]={a, b, ..., j}".
      // Setting i to n - 1 makes this pass print the last one and end the loop.
      if (!all && n > 3 && i == 2) {
        text += ", ...";
        i = n - 1;
      }
      QtTimeCode const* tc = QtTimecodeSamples::getTimecode(desc, tables, i);
      // An unreadable sample ends the list early, but the closing brace is still added.
      if (!tc) break;
      // The full form starts a new line at every third sample, headed by its index. The test below
      // adds the comma that the short form needs when its last index is a multiple of 3, such as
      // 9.
      if (all && i && i % 3 == 0)
        text.format(",\n%*s%d: ", static_cast<int>(indent), "", static_cast<int>(i));
      else if (i % 3 != 0 || (!all && i == n - 1 && n > 3))
        text += ", ";
      text += tc->toString();
    }
    text += "}";
  }
}

// Its address is handed to the description class, so it has static lifetime. It is defined before
// the installer below, which uses it.
QtTimecodeSampleDesc::TableAccess const tableAccess = {writeOwnTimecodes, showSamples};

struct TableAccessInstall {
  TableAccessInstall() { QtTimecodeSampleDesc::installTableAccess(&tableAccess); }
} const tableAccessInstall;

}  // namespace qttimecodesamples_detail
