// One AVC access unit as the recorder and the readers meet it, in Annex B
// or length-prefixed framing: the NAL units, parameter sets and SEI
// messages parsed, then every question a reader asks of the frame. The
// first byte says where the frame is cut in two pieces.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/avc/avces.h"
#include "fuzzmedia.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  vxfuzz::quietLibrary();
  if (size < 1 || size > 1 << 20) return 0;
  unsigned cutAt = data[0];
  std::vector<unsigned char> bytes(data + 1, data + size);
  unsigned n = static_cast<unsigned>(bytes.size());
  unsigned cut = n ? cutAt % (n + 1) : 0;
  simpleSgl_s pieces[2] = {{bytes.data(), cut}, {bytes.data() + cut, n - cut}};
  std::vector<unsigned char> nal(9216);
  AvcEs es(pieces, 2, nal.data(), nal.size(), vxFrmRate25, false, AvcEs::kNoScanLimit);
  VxTcData tc;
  unsigned char a, b, c, d;
  VxFrameRate rate;
  VxFrameStruct st;
  unsigned h, w, v, m, s;
  PicTiming::Pic_Struct ps;
  IpvSeiMessage::IpvPacket ipv;
  ProxyVanc pv;
  VxVideoAspectRatio ar;
  SeiUserDataRegistered::AtscUserData::BarData::BarPosition pos;
  unsigned short b1, b2;
  es.IsValidFrame();
  es.GetTimecode(tc, AvcEs::CodedPictureFirst);
  es.GetTimecode(tc, AvcEs::CodedPictureSecond);
  es.GetClosedCaption(&a, &b, &c, &d);
  es.GetPixAttrib(&rate, &st, &h, &w, &v, &m, &s);
  es.GetPicStruct(AvcEs::CodedPictureSecond, ps);
  es.GetAfd(a);
  es.GetBarData(pos, b1, b2);
  es.GetIpvData(ipv);
  es.GetVancPacket(pv);
  es.HasCea708CcData(AvcEs::CodedPictureFirst);
  es.GetAspectRatio(ar);
  es.HasSPS();
  return 0;
}
