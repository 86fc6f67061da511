// The edit list atom.
#include "quicktime/qttables/qteditlist.h"

#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "quicktime/qtatoms/qtatomio.h"
#include "quicktime/qtatoms/qtheaderatoms.h"
#include "quicktime/qttables/qtsampletime.h"
#include "quicktime/qttables/qttablepaths.h"

bool QtAtomEditList::Edit::set(unsigned mt, unsigned d, FixedPoint<16u> r) {
  uint32_t raw = static_cast<uint32_t>(r.rawValue());
  bool changed = mt != mediaTime || d != duration || raw != rate;
  mediaTime = mt;
  duration = d;
  rate = raw;
  return changed;
}

QtAtomEditList::QtAtomEditList(BaseQtAtom const* parent, unsigned n)
    : BaseQtAtom(qtFourCC("elst"), parent, 16), m_edits(n), m_capacity(n + 2) {
  resetSize();
}

bool QtAtomEditList::decode(QtAtomBuffer& buf) {
  bool ok = decodeHeader(buf);
  unsigned long long n = 0;
  if (getSize() >= 16 && buf.nOccupied() >= 8) {
    m_vf.decode(buf);
    n = decodeUint32(buf);
    unsigned long long room = (getSize() - 16) / 12;
    if (n > room) n = room;
    if (n * 12 > buf.nOccupied()) n = buf.nOccupied() / 12;
  }
  if (n) {
    m_edits.assign(n, Edit());
    unsigned long long cap = (getSize() - 16) / 12;
    m_capacity = static_cast<uint32_t>(cap > 0xFFFFFFFFull ? 0xFFFFFFFFull : cap);
    for (Edit& e : m_edits) {
      e.duration = decodeUint32(buf);
      e.mediaTime = decodeUint32(buf);
      e.rate = decodeUint32(buf);
      if (e.mediaTime == 0xFFFFFFFFu) {
        e.empty = true;
        e.mediaTime = 0;
      }
    }
    m_mediaCalculated = false;
  }
  unsigned long long rest = bytesLeft(buf);
  if (rest) buf.removeInput(rest);
  return ok;
}

bool QtAtomEditList::encode(QtAtomBuffer& buf) const {
  // The spare slots follow the list as a free atom of their size: readers
  // that take the list's size for its count would read zeroed slots as
  // edits (and drop or repeat samples).
  unsigned long long const spare = m_capacity > m_edits.size() ? 12ull * (m_capacity - m_edits.size()) : 0;
  unsigned long long const own = getSize() > spare ? getSize() - spare : getSize();
  if (getHeaderSize() == 16 || own > 0xFFFFFFFFull) {
    BaseQtAtom::encode(buf, 1u);
    BaseQtAtom::encode(buf, static_cast<unsigned>(getId()));
    BaseQtAtom::encode(buf, own);
  } else {
    BaseQtAtom::encode(buf, static_cast<unsigned>(own));
    BaseQtAtom::encode(buf, static_cast<unsigned>(getId()));
  }
  m_vf.encode(buf);
  BaseQtAtom::encode(buf, static_cast<unsigned>(m_edits.size()));
  for (Edit const& e : m_edits) {
    BaseQtAtom::encode(buf, static_cast<unsigned>(e.duration));
    BaseQtAtom::encode(buf, static_cast<unsigned>(e.empty ? 0xFFFFFFFFu : e.mediaTime));
    BaseQtAtom::encode(buf, static_cast<unsigned>(e.rate));
  }
  if (spare && own != getSize()) {
    BaseQtAtom::encode(buf, static_cast<unsigned>(spare));
    BaseQtAtom::encode(buf, static_cast<unsigned>(qtFourCC("free")));
    buf.append(static_cast<unsigned>(spare - 8), true);
  }
  return true;
}

bool QtAtomEditList::resize(unsigned n) const {
  if (n > m_capacity) {
    addMovieResizeNeeded(QtResizeReq::edts);
    return false;
  }
  write()->m_edits.resize(n);
  return true;
}

void QtAtomEditList::addCapacity() const {
  unsigned n = size();
  me()->m_capacity = n < 11 ? 100 : 10 * n;
}

void QtAtomEditList::updateFrom(QtAtomTrakHdr const& tkhd) const {
  QtAtomEditList* w = write();
  if (!m_edits.empty()) w->m_edits[0].duration = tkhd.getDuration();
}

void QtAtomEditList::calcMedia(bool force) const {
  if (m_mediaCalculated && !force) return;
  BaseQtAtom const* mdia = QtTablePaths::findMedia(*this);
  QtAtomSampleTime const* stts = mdia ? QtTablePaths::findSampleTime(*this) : nullptr;
  if (!stts) return;
  // 16.16 fixed point, with 128-bit intermediates: a 32-bit duration times
  // a media time scale does not fit 48 integer bits.
  typedef unsigned __int128 Wide;
  unsigned long long const one = 1ull << 16;
  unsigned long long ms = getMediaTimeScale(), mv = getMovieTimeScale();
  unsigned long long t = stts->getTicksPerSample();
  Wide ratio = (static_cast<Wide>(ms) << 16) / mv;
  Wide adjust = ratio > one && mv <= 600 ? ratio - one : 0;
  QtAtomEditList* m = me();
  for (size_t i = 0; i < m_edits.size(); ++i) {
    Edit& e = m->m_edits[i];
    Wide length = (static_cast<Wide>(e.duration) * ms << 16) / mv;
    unsigned long long mediaTime = e.empty ? 0 : e.mediaTime;
    if (m_presentation && !e.empty) mediaTime = mediaTime > m_compShift ? mediaTime - m_compShift : 0;
    unsigned long long start = mediaTime / t * t;
    unsigned long long rest = mediaTime - start;
    Wide end = (static_cast<Wide>(start + rest) << 16) + length + adjust;
    // A sample that starts before the edit is not shown.
    if (m_presentation && m_skipWhole && rest) start += t;
    // Every edit but the last ends on a whole movie tick, taken back into
    // media ticks exactly: the 16.16 ratio is rounded down, and a gap of
    // 0.4 s at 25 Hz must stay 10 frames, not fall just short of them.
    if (i + 1 < m_edits.size() && ratio) end = ((end / ratio) * ms << 16) / mv;
    if (e.empty) {
      // A gap of pictures holds the whole pictures nearest its length, a
      // half one left out: a late track's media starts at the picture
      // boundary nearest its time, as the frames of sound beside it count
      // it (0.3 s is 18 pictures at 59.94 Hz, not 17, and 7 at 25 Hz).
      // A gap shorter than one picture holds none: it is the start offset
      // an encoder's first timestamp leaves (ffmpeg's 33 ms ahead of a
      // re-encoded 29.97 Hz stream), and a clip that began with a frame
      // of no picture would fail a host that reads from frame 0.
      unsigned long long const whole = (end >> 16) / t;
      unsigned long long count =
          whole ? static_cast<unsigned long long>(((end >> 16) + (t - 1) / 2) / t) : 0;
      e.sampleCount = static_cast<uint32_t>(count);
      e.mediaDuration = static_cast<uint32_t>(count * t);
    } else {
      unsigned long long endTick = static_cast<unsigned long long>((end + one / 2) >> 16);
      QtAtomSampleTime::Span s = stts->getSpan(start, endTick);
      e.firstSample = static_cast<uint32_t>(s.firstSample);
      e.sampleCount = static_cast<uint32_t>(s.endSample - s.firstSample);
      e.mediaDuration = static_cast<uint32_t>(s.endTick - start);
    }
  }
  m->m_mediaCalculated = true;
}

unsigned long long QtAtomEditList::physicalToVirtualSample(unsigned long long p) const {
  if (m_edits.empty()) return p;
  unsigned long long virt = m_edits[0].firstSample, phys = virt;
  for (Edit const& e : m_edits) {
    virt += e.sampleCount;
    if (e.empty) continue;
    phys += e.sampleCount;
    if (phys > p) return virt - (phys - p);
  }
  return p;
}

QtAtomEditList::Phys QtAtomEditList::getSpan(unsigned long long v, unsigned count) const {
  if (m_edits.empty()) return Phys();
  unsigned long long counter = m_edits[0].firstSample;
  for (size_t i = 0; i < m_edits.size(); ++i) {
    Edit const& e = m_edits[i];
    unsigned long long before = counter;
    counter += e.sampleCount;
    long long d = static_cast<long long>(v - counter);
    if (d < 0) {
      // The span ends with the edit: what lies beyond belongs to the next.
      unsigned long long left = static_cast<unsigned long long>(-d);
      unsigned long long length = count <= left ? count : left;
      unsigned long long start = e.firstSample + (v - before);
      return Phys(static_cast<unsigned>(i), start, start + length, static_cast<int>(d), e.empty);
    }
  }
  Edit const& last = m_edits.back();
  long long d = static_cast<long long>(v - counter);
  unsigned long long start = last.firstSample + last.sampleCount + static_cast<unsigned long long>(d);
  return Phys(static_cast<unsigned>(m_edits.size() - 1), start, start + count, static_cast<int>(d), false);
}

void QtAtomEditList::show() const {
  calcMedia(false);
  AutoPtr<char> text = toString(m_vf);
  unsigned long long cap = getSize() >= 16 ? (getSize() - 16) / 12 : 0;
  infoMsg("%s,cap=%d,nedits=%d\n", text.get(), static_cast<int>(cap), size());
  int indent = static_cast<int>(numGeneration() * 2 + 2);
  infoMsg("%*s # %-13s %7s  %-13s %7s %7s  rate\n", indent, "", "start", "(media)", "length", "(movie)", "(media)");
  for (unsigned i = 0; i < size(); ++i) {
    Edit const& e = m_edits[i];
    FormatStr dur("%u", e.duration);
    if (e.empty) {
      infoMsg("%*s%2d %-13s %-7s  %-13s %7d %7d  0x%x\n", indent, "", i + 1, "empty", "", dur.get(), e.duration,
              e.mediaDuration, e.rate);
    } else {
      FormatStr start("%u", e.mediaTime);
      infoMsg("%*s%2d %-13s %7d  %-13s %7d %7d  0x%x\n", indent, "", i + 1, start.get(), e.mediaTime, dur.get(),
              e.duration, e.mediaDuration, e.rate);
    }
  }
}
