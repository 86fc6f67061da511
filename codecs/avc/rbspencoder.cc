// RBSP encoders: trailing bits and the addition of SEI messages and an SPS.
#include "codecs/avc/rbspencoder.h"

#include "codecs/avc/avcsei.h"
#include "codecs/avc/avcspsmessage.h"

// Bits still pending count against the room too: with none pending this
// is the test for one free byte.
bool RbspEncoder::applyTrailingBits() {
  if (spaceAvailable() < (m_cacheSize + 1 + 7) / 8) return false;
  encode(1, 1);
  alignByte();
  flush();
  return true;
}

// The room is measured against the whole message: a check of the payload
// alone lets the header bytes run past the end of the RBSP buffer.
bool SeiRbspEncoder::addMessage(SeiMessage& m) {
  if (spaceAvailable() < m.encodedSize()) return false;
  return m.encode(*this);
}

bool SpsRbspEncoder::addMessage(SpsMessage& m) {
  if (spaceAvailable() < m.size()) return false;
  return m.encode(*this);
}
