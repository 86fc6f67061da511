// The atom buffer: a window onto the file that grows within fixed limits.
#include "quicktime/qtatoms/qtatombuffer.h"

#include <cstring>

#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "quicktime/qtatoms/qtatom.h"

// Keeps a window of file bytes in memory and tracks which file offset its first occupied byte has.
// Storage splits into consumed bytes, occupied bytes and free bytes, and m_fileBase is the file
// offset of storage byte 0. Writers call allowFor, fill the room at ptrEnd and then append;
// readers take bytes at ptrData and then call removeInput. allowFor is where storage is compacted
// or replaced, and it asks badSize whether a large request may go ahead.
QtAtomBuffer::QtAtomBuffer() : QtAtomBuffer(defaultSize) {}

// With size 0 one byte is still allocated but m_bufferSize stays 0, so the first allowFor for a
// byte or more starts from defaultSize.
QtAtomBuffer::QtAtomBuffer(unsigned size)
    : m_data(new unsigned char[size ? size : 1]), m_bufferSize(size), m_owned(true) {}

QtAtomBuffer::QtAtomBuffer(unsigned char* data, unsigned size, DataState state)
    : m_data(data), m_bufferSize(data ? size : 0), m_nOccupied(state == Full && data ? size : 0),
      m_owned(false) {}

QtAtomBuffer::~QtAtomBuffer() {
  if (m_owned) delete[] m_data;
}

// Only the counters change: the bytes, m_warned and m_refusal survive, so a reused buffer does not
// repeat its size warning.
void QtAtomBuffer::reset(DataState state) {
  m_nOccupied = state == Full ? m_bufferSize : 0;
  m_offset = 0;
  m_fileBase = 0;
}

void QtAtomBuffer::append(unsigned n, bool zero) {
  // The caller made room; a request beyond the storage is a caller's fault
  // that must not write past it.
  if (!logIfFalse(n <= nFree(), "QtAtomBuffer::append", "quicktimeio", __LINE__)) n = nFree();
  // Cleared before the count grows, because ptrEnd moves with m_nOccupied.
  if (zero) memset(ptrEnd(), 0, n);
  m_nOccupied += n;
}

void QtAtomBuffer::prepend(unsigned n) {
  if (!logIfFalse(n <= m_offset, "n <= m_offset", "quicktimeio", 163)) n = m_offset;
  m_offset -= n;
  m_nOccupied += n;
}

// With base 100, offset 10 and 5 bytes occupied the file offset is 110; removing 8 empties the
// buffer and leaves base 118, offset 0.
void QtAtomBuffer::removeInput(unsigned long long n) {
  if (n <= m_nOccupied) {
    m_offset += static_cast<unsigned>(n);
    m_nOccupied -= static_cast<unsigned>(n);
  } else {
    // The surplus lies in the file: the file base moves past it.
    m_fileBase += m_offset + n;
    m_offset = 0;
    m_nOccupied = 0;
  }
  logIfFalse(m_offset <= m_bufferSize, "m_offset <= m_bufferSize", "quicktimeio", 150);
}

void QtAtomBuffer::removeOutput(unsigned long long n) {
  logIfFalse(n >= m_nOccupied, "n >= m_nOccupied", "quicktimeio", 155);
  m_fileBase += m_offset + n;
  m_offset = 0;
  m_nOccupied = 0;
}

// The base may wrap below zero when offset is less than m_offset; fileOffset adds m_offset back in
// the same unsigned arithmetic, so the sum is still right.
void QtAtomBuffer::setFileOffset(unsigned long long offset) {
  m_fileBase = offset - m_offset;
}

unsigned QtAtomBuffer::getWarningSize(BaseQtAtom const* atom) {
  if (atom && atom->getId() == qtFourCC("stsc")) return 0x80000;
  if (atom && atom->getId() == qtFourCC("Vxud")) return 0x20000;
  return 0x8000;
}

unsigned QtAtomBuffer::getTotalLimit(BaseQtAtom const* atom) {
  return atom && atom->getId() == qtFourCC("stsc") ? tableLimit : totalLimit;
}

// A refusal is logged each time, while a mere warning is given only for reads and only if nothing
// was reported before.
bool QtAtomBuffer::badSize(unsigned long long n, bool reading, BaseQtAtom const* atom) {
  bool refused = n >= getTotalLimit(atom);
  // The warning points at a large size read from a file; the tables the
  // library writes are its own.
  if (!refused && (m_warned || !reading)) return false;
  m_warned = true;
  FormatStr who;
  if (atom) {
    AutoPtr<char> path = atom->getAtomPath();
    who.format("%s:%s", atom->getMoviePath(), path.get());
  } else {
    who.cat("<unknown movie>");
  }
  // The log format takes an int, so larger sizes show as 2147483647; the refusal text below
  // carries the full number.
  int shown = n > 0x7FFFFFFFull ? 0x7FFFFFFF : static_cast<int>(n);
  if (refused) {
    FormatStr why("%s needs %lld bytes, more than the %u an atom of its kind may take", who.get(),
                  static_cast<long long>(n), getTotalLimit(atom) - 1);
    m_refusal = why.get();
  }
  if (refused)
    errorMsg("%s: buffer needs %d bytes while %s%s\n", who.get(), shown, reading ? "reading" : "writing",
             "; failure");
  else
    warningMsg("%s: buffer needs %d bytes while %s%s\n", who.get(), shown, reading ? "reading" : "writing", "");
  return refused;
}

// May move or replace the storage, so pointers from ptrData or ptrEnd must be fetched again
// afterwards. A refusal leaves the window as it was.
bool QtAtomBuffer::allowFor(unsigned n, bool reading, BaseQtAtom const* atom) {
  if (n <= nFree()) return true;
  if (n > getWarningSize(atom) && badSize(n, reading, atom)) return false;
  unsigned long long total = static_cast<unsigned long long>(n) + m_nOccupied;
  // The total may equal the limit, but a single request may not: 8 occupied bytes plus 0xFFFF8
  // more pass, while a request for 0x100000 is refused.
  if (total > getTotalLimit(atom) && badSize(total, reading, atom)) return false;
  if (total > m_bufferSize) {
    // Doubling from 8192, a total of 9000 gives 16384. The total is within the limit here, so the
    // result stays below 32 MiB and fits m_bufferSize.
    unsigned long long size = m_bufferSize ? m_bufferSize : defaultSize;
    while (size < total) size *= 2;
    unsigned char* data = new unsigned char[size];
    if (m_nOccupied) memcpy(data, ptrData(), m_nOccupied);
    // A caller's memory is left alone; from here on the buffer owns its storage.
    if (m_owned) delete[] m_data;
    m_data = data;
    m_bufferSize = static_cast<unsigned>(size);
    m_owned = true;
  } else if (m_offset && m_nOccupied) {
    memmove(m_data, ptrData(), m_nOccupied);
  }
  // The first occupied byte now sits at storage byte 0, so the base takes over the old offset and
  // fileOffset stays the same.
  m_fileBase += m_offset;
  m_offset = 0;
  return true;
}
