// Essence scanning without an index on files that ffmpeg writes, their
// footer index turned into a fill item: the OP-1a container's layout and
// every edit unit against mediainfo's item list, the search from inside a
// value, the OP-Atom clip, and a seeded mutation loop over the OP-1a
// essence.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "mxf/index/container.h"
#include "mxf/index/mxfioscan.h"
#include "mxf/tree/mxfio.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"
#include "mxfnode_testutil.h"
#include "mxfscan_testutil.h"
#include "vxtest.h"

namespace mxfscanffmpeg_test_detail {

using M = MxfTypes;

struct Listed {
  unsigned long long offset, size;
  std::string what;
};

// The "00A00 Preface (204 bytes)" lines of mediainfo --Details=1 from the
// first content package on, without the padding.
std::vector<Listed> mediainfoElements(std::string const& path, unsigned long long from) {
  std::string raw = vxtest::run("mediainfo --Details=1 '" + path + "'");
  std::vector<Listed> v;
  for (std::string const& line : vxtest::linesOf(raw)) {
    size_t sp = line.find(' ');
    size_t open = line.rfind(" (");
    if (sp == std::string::npos || sp == 0 || open == std::string::npos || open < sp ||
        line.find(" bytes)", open) == std::string::npos || line.find_first_not_of("0123456789ABCDEF") != sp ||
        !isupper(static_cast<unsigned char>(line[sp + 1])))
      continue;   // not an item line, or a detail of one (indented)
    Listed l{std::stoull(line.substr(0, sp), nullptr, 16), std::stoull(line.substr(open + 2)),
             line.substr(sp + 1, open - sp - 1)};
    if (l.offset >= from && l.what != "Padding") v.push_back(l);
  }
  return v;
}

// The "offset key size" lines of tests/tools/klvwalk.py from the first
// content package on, without the fill items.
std::vector<Listed> walkedElements(std::string const& path, unsigned long long from, std::string& raw) {
  raw = vxtest::run("python3 '" VX_KLVWALK "' '" + path + "' 2>&1");
  std::vector<Listed> v;
  for (std::string const& line : vxtest::linesOf(raw)) {
    std::stringstream s(line);
    std::string hex;
    Listed l;
    if (!(s >> hex >> l.what >> l.size)) continue;
    l.offset = std::stoull(hex, nullptr, 16);
    if (l.offset >= from && l.what != "060e2b34.01010102.03010210.01000000") v.push_back(l);
  }
  return v;
}

// The key and length size of the item at offset.
unsigned klSize(std::string const& bytes, unsigned long long offset) {
  unsigned char b = static_cast<unsigned char>(bytes[offset + 16]);
  return b < 0x80 ? 17 : 17 + (b & 0x7F);
}

// The file read into a tree, and the container that starts at the first
// item with key.
struct Container {
  std::string path, bytes;
  AutoPtr<MxfRootNode> root;
  MxfGcReaderNode* gc = nullptr;
  unsigned long long start = 0, footer = 0;

  Container(char const* name, std::string const& key) {
    path = mxfscantest::unindexedFile(name);
    if (path.empty()) return;
    bytes = vxtest::readFile(path);
    for (unsigned long long o : mxfscantest::walk(bytes, 0)) {
      if (!start && bytes.compare(o, 16, key) == 0) start = o;
      if (bytes.compare(o, 16, mxfnodetest::kFooterKey) == 0) footer = o;
    }
    MxfIo io(path.c_str());
    root = io.readTree(false);
    if (root.get() && start) gc = mxfscantest::containerAt(*root, bytes, start);
  }
};

}  // namespace mxfscanffmpeg_test_detail

// The OP-1a file: the layout scanGc learns, each edit unit scanEu reads
// against mediainfo's items, and the search from inside values.
TEST(MxfScanFfmpegTest, FrameWrappedEssenceMatchesMediainfo) {
  using namespace mxfscanffmpeg_test_detail;
  Container c("op1a.mxf", mxfscantest::kSysKey);
  ASSERT_FALSE(c.path.empty()) << "ffmpeg could not make op1a.mxf";
  ASSERT_NE(nullptr, c.gc);
  ASSERT_NE(0u, c.footer);
  // The independent walk lists every item; mediainfo details the first
  // content packages, which are the walk's.
  std::string raw;
  std::vector<Listed> listed = walkedElements(c.path, c.start, raw);
  ASSERT_GE(listed.size(), 4u * 50 + 1) << raw;
  std::vector<Listed> detailed = mediainfoElements(c.path, c.start);
  ASSERT_GE(detailed.size(), 4u * 5);
  for (unsigned i = 0; i < detailed.size() && detailed[i].offset < c.footer; ++i) {
    EXPECT_EQ(listed[i].offset, detailed[i].offset) << detailed[i].what;
    EXPECT_EQ(listed[i].size, detailed[i].size) << detailed[i].what;
  }

  MxfIo io(c.path.c_str());
  vxtest::LogCapture log;
  M::ElemInfoXtraVec elems;
  unsigned long long size = 0, fragment = 0;
  bool nextKnown = false;
  unsigned cpSize = 1;
  M::EsWrapType wrap = M::uninitializedWrap;
  ASSERT_TRUE(MxfIoScan(io).scanGc(*c.gc, elems, size, nextKnown, fragment, cpSize, wrap));
  EXPECT_STREQ("frameWrap", M::getName(wrap));
  EXPECT_TRUE(nextKnown);
  EXPECT_EQ(c.footer - c.start, size);
  EXPECT_EQ(0u, fragment);
  EXPECT_EQ(0u, cpSize);   // the pictures differ in size
  EXPECT_EQ(512u, c.gc->getKagSize());
  // System pack, package metadata set, picture, sound; each followed by a
  // fill (KAG 512), as the first package lays them out.
  char const* const names[] = {"SDTI System Metadata Pack", "SDTI Package Metadata Set", "MPEG stream", "PCM"};
  ASSERT_GE(detailed.size(), 4u);
  ASSERT_EQ(4u, elems.size());
  EXPECT_EQ(0, elems.getTcIndex());
  for (unsigned i = 0; i < 4; ++i) {
    Listed const& l = listed[i];
    EXPECT_EQ(0u, detailed[i].what.find(names[i])) << detailed[i].what;
    EXPECT_EQ(l.offset - c.start, elems[i].offset) << l.what;
    EXPECT_EQ(l.size - klSize(c.bytes, l.offset), elems[i].size()) << l.what;
    EXPECT_EQ(mxfscantest::idOf(c.bytes.substr(l.offset, 16)), elems[i].id) << l.what;
    EXPECT_TRUE(elems[i].pad()) << l.what;
    ASSERT_NE(nullptr, elems[i].node.get());
  }
  EXPECT_NE(nullptr, dynamic_cast<MxfCpSysMetadataPack*>(elems[0].node.get()));
  EXPECT_EQ(listed[4].offset - c.start, c.gc->getScannedEuSizes().at(0));

  // Every edit unit, one after the other, where the walk lists it.
  unsigned long long at = c.start;
  unsigned eu = 0;
  M::ScanInfoVec out(elems.size());
  for (;; ++eu) {
    ASSERT_LE(eu, 50u);
    ScanTarget t = ScanTarget::scanEuHere(eu, at, eu);
    ScanResult r = MxfIoScan(io).scanEu(t, elems, M::SystemTimecode(), out);
    if (r.getState() == M::scanHitPartition) {
      EXPECT_EQ(c.footer, r.getPartOff());
      break;
    }
    ASSERT_EQ(M::scanOk, r.getState()) << "eu" << eu << " " << r.debug();
    ASSERT_GE(listed.size(), 4u * eu + 4);
    for (unsigned i = 0; i < 4; ++i) {
      Listed const& l = listed[4 * eu + i];
      unsigned kl = klSize(c.bytes, l.offset);
      EXPECT_EQ(l.offset + kl, out[i].offset) << "eu" << eu << " " << l.what;
      EXPECT_EQ(l.size - kl, out[i].size) << "eu" << eu << " " << l.what;
      EXPECT_EQ(eu, out[i].eu);
    }
    EXPECT_EQ(eu, out.getEditUnit());
    unsigned long long next = 4u * eu + 4 < listed.size() ? listed[4 * eu + 4].offset : 0;
    EXPECT_EQ(next, out.getEndOffset()) << "eu" << eu;
    at = out.getEndOffset();
  }
  EXPECT_EQ(50u, eu);
  EXPECT_EQ(c.footer, listed[4 * 50].offset);
  EXPECT_EQ(1u, log.count("has no tc")) << log.bare();

  // From inside eu10's sound value: the fill, eu11's system pack and
  // package set lock on; eu11 is read.
  Listed const& sound = listed[4 * 10 + 3];
  ScanTarget t = ScanTarget::scanForEuNearHere(11, sound.offset + 1000, 11, 100000);
  ScanResult r = MxfIoScan(io).scanForEu(t, elems, M::SystemTimecode(), out);
  EXPECT_EQ(M::scanOk, r.getState()) << r.debug();
  EXPECT_EQ(3u, r.getTmpKeyCount());
  EXPECT_EQ(listed[4 * 11].offset, t.getLowerOffset());
  EXPECT_EQ(listed[4 * 11 + 2].offset + klSize(c.bytes, listed[4 * 11 + 2].offset), out[2].offset);
  EXPECT_EQ(listed[4 * 12].offset, out.getEndOffset());
  // From inside the last picture: the footer partition is met.
  Listed const& last = listed[4 * 49 + 2];
  t = ScanTarget::scanForEuNearHere(49, last.offset + 100, 49, 100000);
  r = MxfIoScan(io).scanForEu(t, elems, M::SystemTimecode(), out);
  EXPECT_EQ(M::scanHitPartition, r.getState()) << r.debug();
  EXPECT_EQ(c.footer, r.getPartOff());
}

// The OP-Atom file: one picture element and its fill before the footer.
TEST(MxfScanFfmpegTest, OpAtomIsClipWrapped) {
  using namespace mxfscanffmpeg_test_detail;
  Container c("atom.mxf", mxfnodetest::key("06.0e.2b.34.01.02.01.01.0d.01.03.01.15.01.06.00"));
  ASSERT_FALSE(c.path.empty()) << "ffmpeg could not make atom.mxf";
  ASSERT_NE(nullptr, c.gc);
  MxfIo io(c.path.c_str());
  M::ElemInfoXtraVec elems;
  unsigned long long size = 0, fragment = 0;
  bool nextKnown = false;
  unsigned cpSize = 0;
  M::EsWrapType wrap = M::uninitializedWrap;
  EXPECT_TRUE(MxfIoScan(io).scanGc(*c.gc, elems, size, nextKnown, fragment, cpSize, wrap));
  EXPECT_STREQ("clipWrap", M::getName(wrap));
  EXPECT_EQ(c.gc->getValueLength(), size);
  std::vector<unsigned long long> items = mxfscantest::walk(c.bytes, c.start);
  ASSERT_GE(items.size(), 3u);
  EXPECT_EQ(c.footer, items[2]);
  EXPECT_EQ(items[2] - items[1], fragment);   // the fill before the footer
  ASSERT_EQ(1u, elems.size());
  EXPECT_FALSE(elems[0].pad());
  EXPECT_EQ(size, elems[0].size());
}

// Mutated and cut OP-1a essence: every scan ends in a state, the searches
// within their byte limit, and edit units always move on.
TEST(MxfScanFfmpegTest, MutatedEssence) {
  using namespace mxfscanffmpeg_test_detail;
  Container c("op1a.mxf", mxfscantest::kSysKey);
  ASSERT_FALSE(c.path.empty()) << "ffmpeg could not make op1a.mxf";
  ASSERT_NE(nullptr, c.gc);
  M::ElemInfoXtraVec clean;
  {
    MxfIo io(c.path.c_str());
    unsigned long long size, fragment;
    bool known;
    unsigned cp;
    M::EsWrapType wrap = M::uninitializedWrap;
    ASSERT_TRUE(MxfIoScan(io).scanGc(*c.gc, clean, size, known, fragment, cp, wrap));
  }
  MxfPartPackNode* body = c.gc->getThisPartition();
  std::vector<unsigned long long> heads = mxfscantest::walk(c.bytes, c.start);
  unsigned long long const span = c.footer - c.start;
  unsigned const kLimit = 0x40000;
  std::mt19937 rng(20240611);
  vxtest::LogCapture log;
  for (unsigned round = 0; round < 300; ++round) {
    std::string bytes = c.bytes;
    unsigned n = 1 + rng() % 12;
    for (unsigned k = 0; k < n; ++k) {
      unsigned long long o = heads[rng() % heads.size()];
      switch (rng() % 4) {
      case 0: bytes[c.start + rng() % span] = static_cast<char>(rng()); break;     // anywhere
      case 1: bytes[o + 16 + rng() % 5] = static_cast<char>(rng()); break;         // a length
      case 2: bytes[o + 12 + rng() % 4] = static_cast<char>(rng()); break;         // an element id
      case 3: bytes.replace(c.start + rng() % (span - 20), 4, std::string("\x06\x0e\x2b\x34", 4)); break;
      }
    }
    if (rng() % 4 == 0) bytes.resize(c.start + rng() % (bytes.size() - c.start));
    std::string what = "round " + std::to_string(round);
    MxfIo io(mxfnodetest::memFile(bytes), MediaAgent());

    // The layout, into a container of its own.
    MxfNode probe;
    mxfscantest::probeAt(probe, c.bytes, c.start);
    auto* gc = new MxfGcReaderNode(body, probe);
    M::ElemInfoXtraVec learnt;
    unsigned long long size = 0, fragment = 0;
    bool known = false;
    unsigned cp = 0;
    M::EsWrapType wrap = M::uninitializedWrap;
    MxfIoScan(io).scanGc(*gc, learnt, size, known, fragment, cp, wrap);
    EXPECT_LE(size, span) << what;
    gc->removeSelf();
    delete gc;

    // Edit units from the start: each ends after it begins.
    unsigned long long at = c.start;
    M::ScanInfoVec out(clean.size());
    for (unsigned eu = 0; eu < 8; ++eu) {
      ScanTarget t = ScanTarget::scanEuHere(eu, at, eu);
      ScanResult r = MxfIoScan(io).scanEu(t, clean, M::SystemTimecode(), out);
      EXPECT_NE(M::scanInternalError, r.getState()) << what;
      if (r.getState() != M::scanOk) break;
      ASSERT_GT(out.getEndOffset(), at) << what;
      at = out.getEndOffset();
    }

    // A search from anywhere in the essence.
    ScanTarget t = ScanTarget::findSomething(c.start + rng() % span, kLimit);
    ScanResult r = MxfIoScan(io).scanForEu(t, clean, M::SystemTimecode(), out);
    EXPECT_NE(M::scanInternalError, r.getState()) << what;
    EXPECT_LE(r.getByteCount(), kLimit + 0x12000ull) << what;
  }
}
