// The Preface and Identification sets of an MXF file that ffmpeg writes,
// decoded item by item through the value classes and encoded again.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "mxf/values/mxfsetvals.h"
#include "mxfvalues_testutil.h"
#include "vxtest.h"

namespace mxfvaluesffmpeg_test_detail {
using M = MxfTypes;
using mxfvaltest::Bytes;
using mxfvaltest::text;

bool haveFfmpeg() {
  static bool const have = system("ffmpeg -version >/dev/null 2>&1") == 0;
  return have;
}

// "59.27.100.0" from ffmpeg's libavformat version line.
std::string avformatVersion() {
  FILE* p = popen("ffmpeg -version 2>/dev/null | grep '^libavformat'", "r");
  if (!p) return "";
  unsigned a = 0, b = 0, c = 0;
  int n = fscanf(p, "libavformat %u. %u.%u", &a, &b, &c);
  pclose(p);
  return n == 3 ? std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) + ".0" : "";
}

// A value object for an item by its dictionary value type; null for the
// types these two sets do not use.
std::unique_ptr<MxfSetValue> makeValue(M::LocalSetMap const& map) {
  switch (map.getType()) {
    case M::typeTimestamp: return std::make_unique<MxfCompoundSetVal<M::Timestamp>>(&map);
    case M::typeVersion: return std::make_unique<MxfCompoundSetVal<M::Version>>(&map);
    case M::typeProdVersion: return std::make_unique<MxfCompoundSetVal<M::ProductVersion>>(&map);
    case M::typeUuid:
    case M::typeStrongRef:
    case M::typeWeakRef: return std::make_unique<MxfCompoundSetVal<M::UuidPair>>(&map);
    case M::typeUL: return std::make_unique<MxfCompoundSetVal<M::ULPair>>(&map);
    case M::typeULBatch: return std::make_unique<MxfCompoundSetVal<MxfMultiElem<M::ULPair>>>(&map);
    case M::typeStrongRefs: return std::make_unique<MxfCompoundSetVal<MxfMultiElem<M::UuidPair>>>(&map);
    case M::typeUtf16String: return std::make_unique<MxfUtf16StringVal>(&map, "");
    case M::typeUint32: return std::make_unique<MxfUint32SetVal>(&map, 0u);
    default: return nullptr;
  }
}

struct Item {
  unsigned tag;
  Bytes bytes;   // tag, length and value as in the file
  std::unique_ptr<M::LocalSetMap> map;
  std::unique_ptr<MxfSetValue> value;
};

struct Sets {
  M::IdRegistry registry;
  std::map<unsigned, Item> items;   // Preface and Identification, by tag
  std::string error;
};

unsigned be(unsigned char const* p, unsigned n) {
  unsigned v = 0;
  for (unsigned i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

// Walks the header partition: the primer gives each tag its label, the
// two sets are decoded item by item.
void decodeSets(Bytes const& file, Sets& out) {
  MxfDataInit::ensureInit();
  std::map<unsigned, SmpteTypes::UL> primer;
  KlvBuffer b(file.data(), static_cast<unsigned>(file.size()), KlvBuffer::filledData, MediaAgent());
  while (b.nOccupied() >= 17) {
    SmpteTypes::UL key;
    SmpteTypes::ULNode* node = SmpteTypes::decodeUL(b, key);
    SmpteTypes::BER len;
    if (!len.decode(b) || len.get() > b.nOccupied()) return void(out.error = "bad KLV");
    unsigned long long end = b.beginOffset() + len.get();
    int id = node ? node->getId() : 0;
    if (id == M::PrimerPack) {
      unsigned char const* p = b.ptrBegin();
      unsigned n = be(p, 4);
      for (unsigned i = 0; i < n && 8 + 18 * (i + 1) <= len.get(); ++i) {
        SmpteTypes::UL ul;
        ul.decode(p + 8 + 18 * i + 2);
        primer[be(p + 8 + 18 * i, 2)] = ul;
      }
    } else if (id == M::Preface || id == M::Identification) {
      while (b.beginOffset() + 4 <= end) {
        unsigned char const* p = b.ptrBegin();
        Item it;
        it.tag = be(p, 2);
        unsigned length = be(p + 2, 2);
        it.bytes.assign(p, p + 4 + length);
        b.removeInput(4);
        SmpteTypes::ULNode* label = primer.count(it.tag) ? SmpteTypes::lookupUL(primer[it.tag]) : nullptr;
        it.map = std::make_unique<M::LocalSetMap>(label ? label->getName() : "?", it.tag,
                                                  label ? static_cast<M::KnownLabel>(label->getId()) : M::keyUnknown);
        it.value = makeValue(*it.map);
        unsigned long long itemEnd = b.beginOffset() + length;
        if (it.value && !it.value->decode(b, length, out.registry)) out.error += " refused " + std::to_string(it.tag);
        // The value ends at its item's end whatever it did.
        if (b.beginOffset() != itemEnd && it.value) out.error += " misplaced " + std::to_string(it.tag);
        b.seekInput(itemEnd);
        out.items[it.tag] = std::move(it);
      }
      if (id == M::Identification) return;
    }
    b.seekInput(end);
  }
}

}  // namespace mxfvaluesffmpeg_test_detail

TEST(MxfValuesFfmpegTest, PrefaceAndIdentificationDecodeAndEncodeAgain) {
  using namespace mxfvaluesffmpeg_test_detail;
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg missing";
  vxtest::TempDir dir;
  std::string path = dir / "dv.mxf";
  std::string cmd =
      "ffmpeg -v error -y -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 "
      "-c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 2 -metadata creation_time=2013-05-07T14:03:09.500Z "
      "-f mxf '" + path + "' </dev/null";
  ASSERT_EQ(system(cmd.c_str()), 0);
  std::ifstream in(path, std::ios::binary);
  Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(file.size(), 1000u);

  Sets sets;
  decodeSets(file, sets);
  EXPECT_EQ(sets.error, "");
  auto value = [&](unsigned tag) -> MxfSetValue* {
    auto it = sets.items.find(tag);
    return it == sets.items.end() ? nullptr : it->second.value.get();
  };
  auto valueText = [&](unsigned tag) {
    MxfSetValue* v = value(tag);
    if (!v) return std::string("(none)");
    std::string s = text(v->toString());
    return s.substr(s.find('=') + 1);
  };
  unsigned saved = klvDebug.get();
  klvDebug.setValue(0);
  EXPECT_EQ(valueText(0x3b02), "2013/05/07 14:03:09.500");
  EXPECT_EQ(valueText(0x3c06), "2013/05/07 14:03:09.500");
  EXPECT_EQ(valueText(0x3b05), "1.3");
  std::string version = avformatVersion();
  ASSERT_NE(version, "");
  EXPECT_EQ(valueText(0x3c03), version + ".unknown");
  EXPECT_EQ(valueText(0x3c07), version + ".unknown");
  EXPECT_EQ(valueText(0x3b09), "op1a");
  EXPECT_EQ(valueText(0x3c01), "\"FFmpeg\"");
  EXPECT_EQ(valueText(0x3c02), "\"OP1a Muxer\"");
  klvDebug.setValue(saved);

  auto* batch = dynamic_cast<MxfCompoundSetVal<MxfMultiElem<M::ULPair>>*>(value(0x3b0a));
  ASSERT_NE(batch, nullptr);
  ASSERT_GE(batch->getValue().size(), 1u);
  EXPECT_STREQ(batch->getValue()[0].getName(M::plainName), "dvMap");
  // The strong references resolve through one registry: the preface's
  // identification reference is the identification's instance UID.
  auto* ids = dynamic_cast<MxfCompoundSetVal<MxfMultiElem<M::UuidPair>>*>(value(0x3b06));
  ASSERT_NE(ids, nullptr);
  ASSERT_EQ(ids->getValue().size(), 1u);
  auto* identUid = dynamic_cast<MxfCompoundSetVal<M::UuidPair>*>(value(0x3c0a));
  ASSERT_NE(identUid, nullptr);
  EXPECT_TRUE(ids->getValue()[0] == identUid->getValue());

  // Every decoded item encodes to its own bytes again.
  unsigned checked = 0;
  for (auto& [tag, item] : sets.items) {
    if (!item.value) continue;
    Bytes again = mxfvaltest::encoded([&](KlvBuffer& k) { return item.value->encode(k); });
    // An empty batch is written with its element size; ffmpeg writes the
    // empty DM-scheme batch with size 0.
    if (tag == 0x3b0b && item.bytes[11] == 0) item.bytes[11] = 16;
    EXPECT_EQ(again, item.bytes) << std::hex << tag << " " << item.map->getName();
    ++checked;
  }
  EXPECT_EQ(checked, sets.items.size());
  EXPECT_EQ(checked, 18u);   // 19 items; the instance UID tag is kept once, the identification's
}
