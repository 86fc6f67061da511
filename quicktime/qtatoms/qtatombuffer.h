// The byte window through which every atom reads and writes its fields.
//
// The buffer knows the file offset of its first occupied byte, so an atom
// learns its own place while it is decoded. It grows by doubling within
// fixed limits that keep an absurd size in a file from taking memory: a
// request above the warning size is logged once per buffer, one of 1 MiB or
// more, or a total above 1 MiB, is refused. A sample-to-chunk table, which
// a long movie may need whole, is allowed up to 16 MiB (about 1.4 million
// runs of chunks).
#pragma once

#include <cstdint>
#include <string>

class BaseQtAtom;

class QtAtomBuffer {
public:
  enum DataState { Empty = 0, Full = 1 };

  static unsigned const defaultSize = 8192;
  static unsigned const totalLimit = 0x100000;     // a total above this is refused
  static unsigned const tableLimit = 0x1000000;    // the same for a sample-to-chunk table

  // Owned storage of 8192 bytes (or size), empty, file base 0.
  QtAtomBuffer();
  explicit QtAtomBuffer(unsigned size);
  // A window over the caller's memory, not owned: all size bytes occupied
  // (Full) or none (Empty).
  QtAtomBuffer(unsigned char* data, unsigned size, DataState state);
  ~QtAtomBuffer();
  QtAtomBuffer(QtAtomBuffer const&) = delete;
  QtAtomBuffer& operator=(QtAtomBuffer const&) = delete;

  // Occupied bytes become the whole storage or none; begin offset and file
  // base 0.
  void reset(DataState state);

  unsigned nOccupied() const { return m_nOccupied; }
  unsigned long long fileOffset() const { return m_fileBase + m_offset; }
  unsigned char* ptrData() const { return m_data + m_offset; }
  unsigned char* ptrEnd() const { return m_data + m_offset + m_nOccupied; }
  unsigned bufferOffset() const { return m_offset; }
  unsigned bufferSize() const { return m_bufferSize; }
  // Free bytes after the occupied ones.
  unsigned nFree() const { return m_bufferSize - m_offset - m_nOccupied; }

  // The n bytes after the occupied ones become occupied (cleared first with
  // zero); the caller made room with allowFor.
  void append(unsigned n, bool zero);
  // Puts back n bytes that a decode consumed.
  void prepend(unsigned n);
  // Consumes n bytes from the front; what the buffer lacks is skipped in
  // the file (the file offset always advances by n).
  void removeInput(unsigned long long n);
  // The n bytes from the file offset are done (written or left in the
  // file); n covers every occupied byte. The buffer becomes empty.
  void removeOutput(unsigned long long n);

  // Room for n more bytes after the occupied ones; false when refused.
  bool allowFor(unsigned n, bool reading, BaseQtAtom const* atom);
  // Reports a size (once per buffer unless refused); true when refused.
  bool badSize(unsigned long long n, bool reading, BaseQtAtom const* atom);
  // What the last refusal refused and why ("" when none was).
  std::string const& refusal() const { return m_refusal; }
  // The request size above which a warning is due for this atom.
  static unsigned getWarningSize(BaseQtAtom const* atom);
  // The largest total the buffer may reach for this atom.
  static unsigned getTotalLimit(BaseQtAtom const* atom);

  // Sets the file offset of the first occupied byte (an empty buffer that
  // is to read or write at another place of the file).
  void setFileOffset(unsigned long long offset);

private:
  unsigned char* m_data;
  unsigned m_bufferSize;
  unsigned m_nOccupied = 0;
  unsigned m_offset = 0;
  unsigned long long m_fileBase = 0;
  bool m_owned;
  bool m_warned = false;
  std::string m_refusal;
};
