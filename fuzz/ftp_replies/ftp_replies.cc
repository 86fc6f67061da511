// FTP server replies as the client reads them: the reply code at the start,
// the PWD, FEAT and MLST parsers and the number of a SIZE or MDTM reply,
// within the client's 1024-byte reply buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ftp/client/curlconnection.h"
#include "fuzzmedia.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  vxfuzz::quietLibrary();
  // The client's reply buffer: what arrived, cut at 1023 bytes, NUL behind.
  char reply[kFtpReplySize] = {};
  size_t n = size < sizeof reply - 1 ? size : sizeof reply - 1;
  memcpy(reply, data, n);

  FtpRsp_t rsp;
  if (curlConnection::parseCurlResponse(reply, &rsp) == rwFtpOk) rsp.getCodeStr();
  char dir[64];
  curlConnection::parse_PWD(reply, sizeof reply, dir, sizeof dir);
  uint32_t features = 0;
  curlConnection::parse_FEAT(reply, sizeof reply, &features);
  rwFtpStatInfo_t st = {};
  curlConnection::parse_MLST(reply, sizeof reply, &st);
  uint64_t number = 0;
  curlConnection::parse_213(reply, sizeof reply, &number);
  return 0;
}
