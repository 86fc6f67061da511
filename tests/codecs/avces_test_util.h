// Helpers of the AvcEs tests: hand-made access units (SPS with VUI, SEI
// messages, slices), the other framings of the same units, an AvcEs over a
// copy of the frame, and the stored AVC-Intra and proxy black frames.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <vector>

#include "avc_test_util.h"
#include "codecs/avc/avces.h"
#include "codecs/avc/avcimodes.h"
#include "audio/zlibmanager.h"

namespace avcestest {

using avctest::Bits;
using avctest::Bytes;
using avctest::cat;
using avctest::nal;

struct SpsSpec {
  unsigned widthMbs = 20;          // pic_width_in_mbs_minus1 + 1
  unsigned heightUnits = 15;       // pic_height_in_map_units_minus1 + 1
  bool frameMbsOnly = true;
  bool vui = true;
  unsigned aspectIdc = 1;          // 0: aspect_ratio_info_present_flag 0
  unsigned sarWidth = 0, sarHeight = 0;
  bool timing = true;
  unsigned numUnitsInTick = 1001, timeScale = 60000;
  bool fixedFrameRate = true;
  bool picStruct = true;
};

// A baseline SPS RBSP with a full VUI.
inline Bytes spsRbsp(SpsSpec const& s) {
  Bits b;
  b.u(8, 66).u(8, 0).u(8, 30).ue(0);          // profile, flags, level, id
  b.ue(0).ue(0).ue(0).ue(1).u(1, 0);          // frame_num, poc type 0 and lsb, ref frames, gaps
  b.ue(s.widthMbs - 1).ue(s.heightUnits - 1).u(1, s.frameMbsOnly);
  if (!s.frameMbsOnly) b.u(1, 0);
  b.u(1, 1).u(1, 0).u(1, s.vui);              // direct_8x8, cropping, vui
  if (s.vui) {
    b.u(1, s.aspectIdc != 0);
    if (s.aspectIdc) {
      b.u(8, s.aspectIdc);
      if (s.aspectIdc == 255) b.u(16, s.sarWidth).u(16, s.sarHeight);
    }
    b.u(1, 0).u(1, 0).u(1, 0).u(1, s.timing);  // overscan, signal type, chroma loc, timing
    if (s.timing) b.u(32, s.numUnitsInTick).u(32, s.timeScale).u(1, s.fixedFrameRate);
    b.u(1, 0).u(1, 0).u(1, s.picStruct).u(1, 0);  // nal hrd, vcl hrd, pic_struct, restriction
  }
  return b.trailing().bytes();
}

// One SEI message: ff-coded type and size, then the payload.
inline Bytes seiMessage(unsigned type, Bytes const& payload) {
  Bytes out;
  for (unsigned t = type; ; t -= 255) {
    out.push_back(static_cast<unsigned char>(t >= 255 ? 255 : t));
    if (t < 255) break;
  }
  for (size_t n = payload.size(); ; n -= 255) {
    out.push_back(static_cast<unsigned char>(n >= 255 ? 255 : n));
    if (n < 255) break;
  }
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// An SEI NAL unit (four-byte start code) of the messages.
inline Bytes seiUnit(std::vector<Bytes> const& messages) {
  Bytes rbsp = cat(messages);
  rbsp.push_back(0x80);
  return nal(0x06, rbsp);
}

// A pic_timing message at 25 Hz (no HRD, pic_struct present) with a full
// time code in its first clock timestamp.
inline Bytes picTimingMessage(unsigned picStruct, unsigned h, unsigned m, unsigned s, unsigned f,
                              VxFrameRate rate = vxFrmRate25) {
  PicTiming pt(rate);
  pt.pic_struct_present_flag = true;
  pt.pic_struct = static_cast<PicTiming::Pic_Struct>(picStruct);
  PicTiming::Clock_Timestamp& ts = pt.clock[0];
  ts.clock_timestamp_flag = true;
  ts.ct_type = 0;
  ts.nuit_field_based_flag = 0;
  ts.full_timestamp_flag = true;
  ts.time_offset = {24, 0};
  ts.timecode.Zero();
  ts.timecode.SetTime(h, m, s, f, false, false);
  std::vector<unsigned char> work(256);
  SeiRbspEncoder enc(work.data(), 256);
  EXPECT_TRUE(enc.addMessage(pt));
  enc.flush();
  return Bytes(work.begin(), work.begin() + enc.nOccupied());
}

// The caption SEI message of an x264 "-a53cc" stream: field 1 94 20, field 2 80 80.
inline Bytes x264CcMessage() { return {0x04, 0x11, 0xB5, 0x00, 0x31, 0x47, 0x41, 0x39, 0x34, 0x03, 0x42, 0x00,
                                       0xFC, 0x94, 0x20, 0xFD, 0x80, 0x80, 0xFF}; }

// A/53 cc_data of the triples (control byte, two data bytes each).
inline Bytes a53CcMessage(std::vector<Bytes> const& triples) {
  Bytes p = {0xB5, 0x00, 0x31, 'G', 'A', '9', '4', 0x03, static_cast<unsigned char>(0x40 | triples.size()), 0xFF};
  for (Bytes const& t : triples) p.insert(p.end(), t.begin(), t.end());
  p.push_back(0xFF);
  return seiMessage(4, p);
}

// AFD in DTG1 user data.
inline Bytes afdMessage(unsigned afd) {
  return seiMessage(4, {0xB5, 0x00, 0x31, 'D', 'T', 'G', '1', 0x41, static_cast<unsigned char>(0xF0 | afd)});
}

inline Bytes aud() { return nal(0x09, {0xF0}); }
inline Bytes sps(SpsSpec const& s = SpsSpec()) { return nal(0x67, spsRbsp(s)); }
inline Bytes pps() { return nal(0x68, {0xCE, 0x38, 0x80}); }
inline Bytes idr() { return nal(0x65, {0x88, 0x84, 0x21, 0xA0, 0x5C, 0x11}); }
inline Bytes pslice() { return nal(0x41, {0x9A, 0x21, 0x6C, 0x45}); }
inline Bytes filler() { return nal(0x0C, {0xFF, 0xFF, 0x80}); }

// The units of an Annex B frame of four-byte start codes, framed with
// length fields of the size.
inline Bytes toLengths(Bytes const& annexB, unsigned size) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 4 <= annexB.size(); ++i)
    if (annexB[i] == 0 && annexB[i + 1] == 0 && annexB[i + 2] == 0 && annexB[i + 3] == 1) starts.push_back(i);
  Bytes out;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t body = starts[k] + 4, end = k + 1 < starts.size() ? starts[k + 1] : annexB.size();
    size_t n = end - body;
    for (unsigned i = size; i-- > 0;) out.push_back(static_cast<unsigned char>(n >> (8 * i)));
    out.insert(out.end(), annexB.begin() + body, annexB.begin() + end);
  }
  return out;
}

// An AvcEs over a copy of the frame, cut into entries at the offsets.
class Frame {
public:
  explicit Frame(Bytes bytes, std::vector<size_t> cuts = {}, unsigned scanLimit = AvcEs::kNoScanLimit,
                 VxFrameRate rate = vxFrmRate25)
      : data_(std::move(bytes)), nal_(9216) {
    size_t start = 0;
    cuts.push_back(data_.size());
    for (size_t c : cuts) {
      list_.push_back(simpleSgl_s{data_.data() + start, static_cast<uint64_t>(c - start)});
      start = c;
    }
    es_.reset(new AvcEs(list_.data(), static_cast<unsigned>(list_.size()), nal_.data(), nal_.size(), rate, false,
                        scanLimit));
  }
  AvcEs& es() { return *es_; }
  AvcEs* operator->() { return es_.get(); }
  Bytes& data() { return data_; }
  std::vector<simpleSgl_s>& list() { return list_; }

private:
  Bytes data_;
  Bytes nal_;
  std::vector<simpleSgl_s> list_;
  std::unique_ptr<AvcEs> es_;
};

inline Bytes gather(simpleSgl_s const* list, unsigned n) {
  Bytes out;
  for (unsigned i = 0; i < n; ++i) out.insert(out.end(), list[i].start, list[i].start + list[i].length);
  return out;
}

inline Bytes inflateStored(unsigned char const* data, uint64_t size, uint64_t outSize) {
  Bytes out(outSize);
  ZlibManager z(static_cast<unsigned>(size), data, static_cast<unsigned>(outSize), out.data());
  EXPECT_TRUE(z.inflate());
  return out;
}

// The stored AVC-Intra black frame of the first mode that has one.
inline Bytes storedAvciFrame() {
  for (P2AvciMode const& m : c_P2AvciModes)
    if (m.black) return inflateStored(m.black, m.blackSize, m.naluSize());
  return {};
}

}  // namespace avcestest
