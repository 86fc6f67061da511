// Hostile input for the AVC indexing parser: a bounded, deterministic fuzz
// loop over mutated parameter sets and slice headers and over hostile
// payload sizes. Under the address sanitizer it shows no access outside the
// data; every walk ends, and each NAL unit costs work bounded by its bytes.
#include <gtest/gtest.h>

#include <random>

#include "avc_test_util.h"
#include "codecs/avc/avcilibrary.h"
#include "codecs/avc/avcimodes.h"
#include "codecs/avc/avcslice.h"
#include "vxtest.h"
#include "audio/zlibmanager.h"

namespace avcfuzz_test {

using namespace AvcParse;
// The access-unit editor has global classes of these names.
using AvcParse::Hrd_parameters;
using avctest::Bytes;
using avctest::Stream;

// Annex B seeds: the AVC-Intra library entries with the start of a slice,
// and the proxy black frames (their length prefixes turned into start
// codes).
std::vector<Bytes> seeds() {
  std::vector<Bytes> out;
  unsigned char const* table = AvciDataLibrary::instance().getGenericSPS_PPS_Data();
  Bytes slice = {0x00, 0x00, 0x00, 0x01, 0x65, 0x88, 0x84, 0x00, 0x21, 0xFF, 0x00, 0x00, 0x03, 0x01, 0x80};
  for (unsigned i = 0; i < AvciDataLibrary::kNumEntries; ++i) {
    Bytes s(table + i * AvciDataLibrary::kEntrySize, table + (i + 1) * AvciDataLibrary::kEntrySize);
    s.insert(s.end(), slice.begin(), slice.end());
    out.push_back(s);
  }
  for (AvcProxyMode const& m : c_avcProxyModes) {
    Bytes frame(m.frameSize);
    ZlibManager z(static_cast<unsigned>(m.blackSize), m.black, static_cast<unsigned>(m.frameSize), frame.data());
    if (!z.inflate()) continue;
    Bytes s;
    for (size_t at = 0; at + 4 <= frame.size();) {
      size_t len = static_cast<size_t>(frame[at]) << 24 | frame[at + 1] << 16 | frame[at + 2] << 8 | frame[at + 3];
      s.insert(s.end(), {0, 0, 0, 1});
      s.insert(s.end(), frame.begin() + at + 4, frame.begin() + at + 4 + len);
      at += 4 + len;
    }
    out.push_back(s);
  }
  return out;
}

Bytes mutate(Bytes s, std::mt19937& rng) {
  unsigned edits = 1 + rng() % 8;
  for (unsigned e = 0; e < edits && !s.empty(); ++e) {
    size_t at = rng() % s.size();
    switch (rng() % 6) {
      case 0: s[at] ^= static_cast<unsigned char>(1u << (rng() % 8)); break;
      case 1: s[at] = static_cast<unsigned char>(rng()); break;
      case 2: s[at] = 0; break;
      case 3: s.insert(s.begin() + static_cast<long>(at), {0x00, 0x00, 0x03}); break;
      case 4: s.resize(at); break;   // cut short
      case 5: s.insert(s.begin() + static_cast<long>(at), rng() % 64, 0x00); break;   // a run of zeros
    }
  }
  return s;
}

// Walks a stream as the sample index and the MXF lookup do, with records
// decoded again and again into the same objects.
void walk(Bytes const& data, std::mt19937& rng, std::vector<size_t> const& cuts) {
  Stream s(data, cuts);
  Nal_unit nal;
  Seq_parameter_set_rbsp sps;
  Pic_parameter_set_rbsp pps;
  Slice_header sh;
  Hrd_parameters hrd;
  size_t units = 0;
  while (nextStartCodePrefix(s.bcp(), 1)) {
    ASSERT_LE(++units, data.size() / 3 + 1) << "the walk does not advance";
    nal.decode(s.bcp());
    Nal_unit::Payload p;
    long long before = s.bcp().getStreamOffset(0);
    unsigned long long nBytes = rng() % 4 == 0 ? 3 : 0;
    unsigned long long maxBytes = rng() % 2 ? 20 : 0;
    if (!nal.getPayload(s.bcp(), p, nBytes, maxBytes)) {
      EXPECT_EQ(p.getUnparsedBytes(), 0u);
      continue;
    }
    long long used = s.bcp().getStreamOffset(0) - before;
    ASSERT_GE(used, 0);
    EXPECT_LE(p.getUnparsedBytes(), static_cast<unsigned>(used) + 2);   // never more than the source gave
    switch (nal.nal_unit_type.get()) {
      case nalSps: sps.decode(p); sps.maxNALBitrate(); break;
      case nalPps: pps.decode(p); break;
      case nalSei: hrd.decode(p); break;   // arbitrary bits as HRD syntax
      case nalSlice:
      case nalSliceIdr:
        if (nBytes == 3) {
          sh.decode_slice_type(p);
        } else {
          sh.reset();
          sh.decode(p, sps, pps, nal);
        }
        break;
      default: sps.decode(p); break;   // arbitrary bits as SPS syntax
    }
    // Everything the records produce is printable.
    sps.toString();
    sh.toString();
  }
}

TEST(AvcFuzzTest, MutatedHeaders) {
  std::vector<Bytes> base = seeds();
  ASSERT_GE(base.size(), 20u);
  std::mt19937 rng(20240521);
  vxtest::LogCapture log;   // the malformed fields are logged
  vxtest::DebugValue trace(avcHdrFields, 1);
  // 1000 rounds: some 50 mutations of each seed, every kind of edit many
  // times over.
  for (unsigned round = 0; round < 1000; ++round) {
    Bytes data = mutate(base[round % base.size()], rng);
    std::vector<size_t> cuts;
    if (round % 3 == 0)
      for (size_t at = 1 + rng() % 7; at < data.size(); at += 1 + rng() % 97) cuts.push_back(at);
    walk(data, rng, cuts);
    if (HasFatalFailure()) return;
  }
  EXPECT_TRUE(log.has("AVC parsing error @"));
}

// Sizes that a hostile length prefix would give.
TEST(AvcFuzzTest, HostilePayloadSizes) {
  Bytes data = {0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0x00, 0x1F, 0xFF};
  for (unsigned long long nBytes : {0ull, 1ull, 2ull, 4ull, 5ull, 0xFFFFFFFEull, 0xFFFFFFFFull, 1ull << 40}) {
    SCOPED_TRACE(nBytes);
    Stream s(data);
    ASSERT_EQ(nextStartCodePrefix(s.bcp(), 1), 1u);
    Nal_unit nal;
    nal.decode(s.bcp());
    Nal_unit::Payload p;
    bool ok = nal.getPayload(s.bcp(), p, nBytes, 0);
    EXPECT_EQ(ok, nBytes >= 1 && nBytes <= 4);
    if (ok) {
      Seq_parameter_set_rbsp sps;
      vxtest::LogCapture log;
      sps.decode(p);
      EXPECT_EQ(sps.profile_idc.get(), profileBaseline);
    }
  }
}

}  // namespace avcfuzz_test
