// A user-data stream as a side file or a movie holds it: the simple
// stream's reader on the bytes, and every value it keeps printed.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzzmedia.h"
#include "userdata/userdatastream.h"
#include "userdata/userdatavalue.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  vxfuzz::quietLibrary();
  if (size > 1 << 20) return 0;
  std::vector<unsigned char> bytes(data, data + size);
  std::unique_ptr<UserDataStream> stream(UserDataStream::getCodec(UserDataEnum::simpleUdsType));
  hiddenVector<UserDataValue*> values;
  stream->deserialize(values, bytes.empty() ? nullptr : bytes.data(), static_cast<unsigned>(bytes.size()));
  for (UserDataValue* v : values) {
    v->toString();
    delete v;
  }
  return 0;
}
