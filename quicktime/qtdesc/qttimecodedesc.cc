// The timecode sample description: its fields as stored, the start
// timecode it is given and its listing. Reading and writing the timecode
// samples, which the track's sample tables place, sit with the sample table
// above, which installs its access.
#include "quicktime/qtdesc/qttimecodedesc.h"

#include <atomic>

#include "foundation/messages.h"

namespace {
// Null until the sample code installs its table; both users below test for that.
std::atomic<QtTimecodeSampleDesc::TableAccess const*> g_timecodeTableAccess{nullptr};
}  // namespace

// Only the pointer is kept, so the table must outlive its use. The release store pairs with the
// acquire loads, so a thread that sees the pointer also sees the table's contents.
void QtTimecodeSampleDesc::installTableAccess(TableAccess const* access) {
  g_timecodeTableAccess.store(access, std::memory_order_release);
}

// Returns false when no table is installed, otherwise the result of the installed function.
bool QtTimecodeSampleDesc::writeTimecodes() const {
  TableAccess const* access = g_timecodeTableAccess.load(std::memory_order_acquire);
  return access && access->writeTimecodes(*this);
}

void QtTimecodeSampleDesc::show(unsigned indent) const {
  FormatStr text("%*stimecode: %s,frame=%d/%d,%dfps\n%*sflags=%s", static_cast<int>(indent), "",
                 headString().c_str(), static_cast<int>(m_frameDuration), static_cast<int>(m_timeScale), m_numFrames,
                 static_cast<int>(indent), "", (m_flags & dropFrame) ? "drop," : "nondrop,");
  if (m_flags & wrap24) text += "wrap@24,";
  if (m_flags & negativeOk) text += "negok,";
  text += (m_flags & counter) ? "tapecnt," : "discrete,";
  TableAccess const* access = g_timecodeTableAccess.load(std::memory_order_acquire);
  if (access)
    access->showSamples(*this, text, indent);
  else
    text += "tc=";
  infoMsg("%s", text.get());
}

// ---- QtTimecodeSampleDesc ----

QtTimecodeSampleDesc::QtTimecodeSampleDesc(QtAtomSampleDesc const& owner, unsigned dataRefIndex)
    : QtSampleDesc(owner, 34, dataRefIndex) {
  m_format = qtFourCC("tmcd");
}

// Does no length check of its own, so the entry must hold at least the 34 bytes of
// getMinEntrySize: 16 of head, four 32-bit fields, the frame count and one reserved byte. Further
// bytes are kept for encode.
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
  // The order must match the reads in decode.
  for (uint32_t v : {m_reserved4, m_flags, m_timeScale, m_frameDuration}) BaseQtAtom::encode(buf, static_cast<unsigned>(v));
  BaseQtAtom::encode(buf, static_cast<unsigned char>(m_numFrames));
  m_reserved1.encode(buf);
  m_rest.encode(buf);
  // Encoding the description also triggers writing the held samples, but only after setTimecode
  // has marked them as changed.
  if (m_needsWrite) writeTimecodes();
}

// Replaces all flags and leaves held timecodes as they are. Call it before setTimecode, which
// converts with the time scale, frame duration and flags stored here.
void QtTimecodeSampleDesc::set(uint32_t flags, unsigned timeScale, unsigned frameDuration, unsigned numFrames) const {
  m_owner.write();
  me()->m_flags = flags;
  me()->m_timeScale = timeScale;
  me()->m_frameDuration = frameDuration;
  me()->m_numFrames = static_cast<uint8_t>(numFrames);
}

bool QtTimecodeSampleDesc::setTimecode(QtTimeCode const& tc) const {
  QtTimecodeSampleDesc* d = me();
  d->m_needsWrite = true;
  // Only sample 0 is replaced; other held timecodes stay.
  if (d->m_timecodes.empty()) d->m_timecodes.emplace_back();
  bool drop = tc.dropFrame();
  // The drop-frame bit follows the timecode given, overriding what set stored; the other flags are
  // kept.
  uint32_t flags = drop ? (m_flags | dropFrame) : (m_flags & ~uint32_t(dropFrame));
  // With the flag set, the packed value is taken as it stands, so tc must carry one; a timecode
  // built from separate fields has 0 there. Otherwise tc goes through a frame counter, which
  // leaves that counter in the held packed value: 01:00:00.00 at 30000/1001 becomes 108000, or
  // 107892 with drop frame.
  if (flags & counter)
    d->m_timecodes[0].setDiscrete(tc.getDiscrete());
  else
    d->m_timecodes[0].setCounter(tc.getCounter(m_timeScale, m_frameDuration), m_timeScale, m_frameDuration, drop);
  m_owner.write();
  d->m_flags = flags;
  return true;
}

