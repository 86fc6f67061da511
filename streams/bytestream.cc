/*
 * Builds 16- and 32-bit integers from single bytes, so the result does not depend on the host's
 * byte order, and reads files through a std::ifstream. The integer readers fetch their bytes with
 * the virtual Read of the derived source, so they advance its position. The File methods share in_
 * and clear its state flags first, because a short read at the end sets eof and fail, after which
 * tellg would report -1.
 */
#include "streams/bytestream.h"

namespace ByteStream {

namespace {
// Reads n (2 or 4) bytes into b, zero-filling what is missing.
unsigned readBytes(Base& s, unsigned char* b, unsigned n) {
  for (unsigned i = 0; i < n; ++i) b[i] = 0;
  return s.Read(b, n);
}
}  // namespace

bool Base::Read(unsigned int& value) {
  unsigned char b[4];
  if (readBytes(*this, b, 4) == 0) return false;
  // Bytes are widened to unsigned before the shift, as a top byte of 0x80 or more shifted by 24
  // would not fit an int; 78 56 34 12 gives 0x12345678.
  value = unsigned(b[0]) | (unsigned(b[1]) << 8) | (unsigned(b[2]) << 16) | (unsigned(b[3]) << 24);
  return true;
}

bool Base::Read(unsigned short& value) {
  unsigned char b[2];
  if (readBytes(*this, b, 2) == 0) return false;
  value = static_cast<unsigned short>(b[0] | (b[1] << 8));
  return true;
}

bool Base::ReadBe(unsigned int& value) {
  unsigned char b[4];
  if (readBytes(*this, b, 4) == 0) return false;
  value = (unsigned(b[0]) << 24) | (unsigned(b[1]) << 16) | (unsigned(b[2]) << 8) | b[3];
  return true;
}

bool Base::ReadBe(unsigned short& value) {
  unsigned char b[2];
  if (readBytes(*this, b, 2) == 0) return false;
  value = static_cast<unsigned short>((b[0] << 8) | b[1]);
  return true;
}

File::File(const char* path) {
  if (path) in_.open(path, std::ios::in | std::ios::binary);
}

unsigned File::GetSize() const {
  if (!in_.is_open()) return 0;
  in_.clear();
  std::streampos at = in_.tellg();
  in_.seekg(0, std::ios::end);
  std::streampos end = in_.tellg();
  // Without this the next Read would start at the end of the file.
  in_.seekg(at);
  return end < 0 ? 0 : static_cast<unsigned>(end);
}

unsigned File::Read(void* buffer, unsigned length) {
  if (!in_.is_open() || !buffer || length == 0) return 0;
  in_.clear();
  in_.read(static_cast<char*>(buffer), length);
  return static_cast<unsigned>(in_.gcount());
}

unsigned File::GetPosition() const {
  if (!in_.is_open()) return 0;
  in_.clear();
  std::streampos at = in_.tellg();
  return at < 0 ? 0 : static_cast<unsigned>(at);
}

bool File::Seek(unsigned position) {
  if (!in_.is_open()) return false;
  in_.clear();
  in_.seekg(position);
  return !in_.fail();
}

}  // namespace ByteStream
