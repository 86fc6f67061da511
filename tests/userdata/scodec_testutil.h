// Helpers of the simple-stream tests: a stream object with the values it
// writes, readers over exact-size heap copies (so AddressSanitizer sees any
// read past the data), and hand-made records.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "udtest_util.h"
#include "userdata/scodecuserdata.h"
#include "userdata/userdatavalue.h"

namespace udtest {

typedef std::vector<std::string> Texts;

// A simple stream object (which registers the simple codecs) and the values
// it writes, owned here.
struct StreamFixture {
  StreamFixture() : stream(UserDataStream::getCodec(UserDataEnum::simpleUdsType)) {}
  ~StreamFixture() {
    for (UserDataValue const* v : values) delete v;
  }
  UserDataValue* add(UserDataValue* v) {
    values.push_back(v);
    return v;
  }
  hiddenVector<UserDataValue const*> const& list() const { return values; }
  unsigned size() const { return stream->getSerialSize(values); }
  // Writes the list into a buffer of exactly the size computed for it.
  Bytes write() const {
    Bytes out(size());
    EXPECT_TRUE(stream->serialize(values, out.data(), static_cast<unsigned>(out.size())));
    return out;
  }

  std::unique_ptr<UserDataStream> stream;
  hiddenVector<UserDataValue const*> values;
};

// Reads the first n bytes of data from a heap block of exactly n bytes;
// the texts of the values read (the values are destroyed).
inline Texts readTexts(Bytes const& data, size_t n, bool* result = nullptr) {
  std::unique_ptr<unsigned char[]> exact(new unsigned char[n ? n : 1]);
  if (n) std::memcpy(exact.get(), data.data(), n);
  std::unique_ptr<UserDataStream> stream(UserDataStream::getCodec(UserDataEnum::simpleUdsType));
  hiddenVector<UserDataValue*> values;
  bool ok = stream->deserialize(values, n ? exact.get() : nullptr, static_cast<unsigned>(n));
  if (result) *result = ok;
  Texts texts;
  for (UserDataValue* v : values) {
    texts.push_back(v->toString().get());
    delete v;
  }
  return texts;
}
inline Texts readTexts(Bytes const& data) { return readTexts(data, data.size()); }

inline uint32_t be32(Bytes const& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
inline void setBe32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}
inline Bytes be16(unsigned v) { return Bytes{static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)}; }

// A record: its length (counting itself) and the body.
inline Bytes record(Bytes const& body) {
  Bytes length(4);
  setBe32(length, 0, static_cast<uint32_t>(body.size() + 4));
  return length + body;
}
// A record whose length field says length, whatever the body.
inline Bytes recordClaiming(uint32_t length, Bytes const& body) {
  Bytes field(4);
  setBe32(field, 0, length);
  return field + body;
}
// Key records.
inline Bytes knownKey(unsigned valueKind, unsigned kind, unsigned size = 13) {
  return text("KnownKy", true) + Bytes{static_cast<unsigned char>(size)} + be16(valueKind) +
         be16(kind);
}
inline Bytes stringKey(unsigned valueKind, Bytes const& nameBytes, int size = -1) {
  unsigned s = size < 0 ? static_cast<unsigned>(12 + nameBytes.size()) : static_cast<unsigned>(size);
  return text("StrngKy", true) + be16(s) + be16(valueKind) + nameBytes;
}
inline Bytes binaryKey(unsigned valueKind, Bytes const& key) {
  return text("BinryKy", true) + be16(static_cast<unsigned>(12 + key.size())) + be16(valueKind) + key;
}
inline Bytes header() { return text("UdvMark", true) + Bytes{0, 0, 0, 0}; }

}  // namespace udtest
