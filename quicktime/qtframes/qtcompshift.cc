// The composition shift atom.
#include "quicktime/qtframes/qtcompshift.h"

#include "foundation/messages.h"

// Reads, writes and updates the "cslg" atom, whose 32 bytes are an 8-byte header, 4 bytes of
// version and flags and five 32-bit fields. The fields are stored unsigned and read as signed
// where deltas are compared.
QtAtomCompShift::QtAtomCompShift(BaseQtAtom const* parent) : BaseQtAtom(qtFourCC("cslg"), parent, fixedBytes) {}

bool QtAtomCompShift::decode(QtAtomBuffer& buf) {
  bool ok = decodeHeader(buf);
  // Both the stated size and the bytes at hand must cover the fields; otherwise they keep their
  // values and decode returns false.
  if (getSize() >= fixedBytes && buf.nOccupied() >= fixedBytes - getHeaderSize()) {
    m_vf.decode(buf);
    m_shift = decodeUint32(buf);
    m_lsDelta = decodeUint32(buf);
    m_grDelta = decodeUint32(buf);
    m_startTm = decodeUint32(buf);
    m_endTm = decodeUint32(buf);
  } else {
    ok = false;
  }
  unsigned long long rest = bytesLeft(buf);
  // Whatever is left of this atom is consumed, so that the next one starts at the right place.
  if (rest) buf.removeInput(rest);
  return ok;
}

bool QtAtomCompShift::encode(QtAtomBuffer& buf) const {
  encodeHeader(buf, getId());
  m_vf.encode(buf);
  for (uint32_t v : {m_shift, m_lsDelta, m_grDelta, m_startTm, m_endTm}) BaseQtAtom::encode(buf, static_cast<unsigned>(v));
  return true;
}

void QtAtomCompShift::update(int delta, int duration) const {
  QtAtomCompShift* w = me();
  // Both deltas start at 0 in a new atom, so a first delta of 5 raises the greatest and leaves the
  // least at 0.
  if (delta < getLeastDelta()) w->m_lsDelta = static_cast<uint32_t>(delta);
  if (delta > getGreatestDelta()) w->m_grDelta = static_cast<uint32_t>(delta);
  w->m_endTm += static_cast<uint32_t>(duration);
  dirty();
}

bool QtAtomCompShift::operator==(QtAtomCompShift const& o) const {
  return m_shift == o.m_shift && m_lsDelta == o.m_lsDelta && m_grDelta == o.m_grDelta && m_startTm == o.m_startTm &&
         m_endTm == o.m_endTm;
}

void QtAtomCompShift::show() const {
  AutoPtr<char> text = toString(m_vf);
  infoMsg("%s,shift=%d,lsDelta=%d,grDelta=%d,startTm=%d,endTm=%d\n", text.get(), static_cast<int>(m_shift),
          static_cast<int>(m_lsDelta), static_cast<int>(m_grDelta), static_cast<int>(m_startTm),
          static_cast<int>(m_endTm));
}
