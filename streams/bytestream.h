// Sequential byte sources with a position.
//
// ByteStream::Base is the abstract source; ByteStream::File reads a file
// through an input file stream. A missing file gives a stream that reads
// nothing; the stream prints no messages.
#pragma once

#include <fstream>

namespace ByteStream {

class Base {
public:
  virtual ~Base() {}
  virtual unsigned GetSize() const = 0;
  // Reads up to length bytes; returns the number read.
  virtual unsigned Read(void* buffer, unsigned length) = 0;
  virtual bool IsSeekable() const = 0;
  virtual unsigned GetPosition() const = 0;
  virtual bool Seek(unsigned position) = 0;

  // Little-endian values; true when any byte was read (missing bytes are 0).
  bool Read(unsigned int& value);
  bool Read(unsigned short& value);
  // Big-endian values, the same way.
  bool ReadBe(unsigned int& value);
  bool ReadBe(unsigned short& value);
};

class File : public Base {
public:
  explicit File(const char* path);
  unsigned GetSize() const override;
  unsigned Read(void* buffer, unsigned length) override;
  bool IsSeekable() const override { return true; }
  unsigned GetPosition() const override;
  bool Seek(unsigned position) override;
  bool IsOpen() const { return in_.is_open(); }
  using Base::Read;

private:
  mutable std::ifstream in_;
};

}  // namespace ByteStream
