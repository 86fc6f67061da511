// Local sets of real files: every header-metadata set of ffmpeg's OP-1a,
// D-10, OP-Atom and AVC files, read into the node tree, decodes through its
// partition's primer pack and encodes back to the bytes it came from; the
// primer packs and the sets' items match exiftool's listing.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "mxf/tree/mxfio.h"
#include "mxf/values/mxfplainvals.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377preserved.h"
#include "mxf/values/smpte377primer.h"
#include "mxf/tree/smpte377root.h"
#include "mxfnode_testutil.h"
#include "mxfvalues_testutil.h"
#include "vxtest.h"

namespace mxflocalsetffmpeg_test_detail {
using M = MxfTypes;
using mxfvaltest::Bytes;

std::string run(std::string const& cmd) {
  return vxtest::run(cmd);
}

// A label as exiftool prints it: 060e2b34.0101.0101.01011502.00000000.
std::string exiftoolText(M::UL const& ul) {
  char s[40];
  snprintf(s, sizeof s, "%02x%02x%02x%02x.%02x%02x.%02x%02x.%02x%02x%02x%02x.%02x%02x%02x%02x", ul.octet(0),
           ul.octet(1), ul.octet(2), ul.octet(3), ul.octet(4), ul.octet(5), ul.octet(6), ul.octet(7), ul.octet(8),
           ul.octet(9), ul.octet(10), ul.octet(11), ul.octet(12), ul.octet(13), ul.octet(14), ul.octet(15));
  return s;
}

// A header-metadata set: a local set key (02.53.01) other than an index
// table segment's.
bool isSet(MxfNode const& n) {
  M::UL const& ul = *n.getUL();
  return ul.octet(4) == 0x02 && ul.octet(5) == 0x53 && ul.octet(6) == 0x01 && n.getId() != M::indexTable &&
         n.getId() != M::kl62;
}

// One set: its key as exiftool prints it and its items as "tag size".
struct SetItems {
  std::string key;
  std::vector<std::string> items;
};

// What a file's header metadata gave: the primer entries as "tag label",
// the sets with their items, and the items of a known type kept as bytes.
struct Listing {
  std::vector<std::string> primer, rawTyped;
  std::vector<SetItems> sets;
  unsigned typed = 0;
};

// The text between the first two single quotes after from; "" when none.
std::string quoted(std::string const& line, size_t from = 0) {
  size_t a = line.find('\'', from);
  size_t b = a == std::string::npos ? a : line.find('\'', a + 1);
  return b == std::string::npos ? "" : line.substr(a + 1, b - a - 1);
}

// "tag size" from an item line: "... Local 0x3c0a (16 bytes ..." or
// "- Tag 0x8200, NOT IN PRIMER! (1 bytes)"; "" for other lines.
std::string itemOf(std::string const& line) {
  size_t at = line.find("Local 0x");
  size_t tag = at == std::string::npos ? std::string::npos : at + 8;
  if (tag == std::string::npos && line.find("NOT IN PRIMER!") != std::string::npos) {
    at = line.find("Tag 0x");
    tag = at == std::string::npos ? at : at + 6;
  }
  size_t open = tag == std::string::npos ? tag : line.find(" (", tag);
  if (open == std::string::npos) return "";
  return line.substr(tag, 4) + " " + std::to_string(strtoul(line.c_str() + open + 2, nullptr, 10));
}

// exiftool's primer entries and the sets it lists item by item (it shows
// some sets, such as source clips, as bytes only), in file order.
Listing exiftoolListing(std::string const& path) {
  Listing l;
  std::vector<std::string> lines = vxtest::linesOf(run("exiftool -v2 '" + path + "'"));
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string const& line = lines[i];
    size_t arrow = line.find(" => '");
    if (line.rfind("  | ", 0) == 0 && arrow != std::string::npos && arrow >= 6 && line.compare(arrow - 6, 2, "0x") == 0) {
      l.primer.push_back(line.substr(arrow - 4, 4) + " " + quoted(line, arrow));
    } else if (line.rfind("  - Tag '", 0) == 0 && i + 1 < lines.size() &&
               lines[i + 1].find("[MXF LocalSet directory") != std::string::npos) {
      l.sets.push_back({quoted(line), {}});
    } else if (line.rfind("  | ", 0) == 0 && !l.sets.empty() && !itemOf(line).empty()) {
      l.sets.back().items.push_back(itemOf(line));
    }
  }
  return l;
}

std::string hex4(unsigned v) {
  char s[8];
  snprintf(s, sizeof s, "%04x", v);
  return s;
}

}  // namespace mxflocalsetffmpeg_test_detail

TEST(MxfLocalSetFfmpegTest, HeaderMetadataSetsEncodeAsRead) {
  using namespace mxflocalsetffmpeg_test_detail;
  vxtest::DebugValue quiet(klvDebug, 0);
  for (char const* name : {"op1a.mxf", "d10.mxf", "atom.mxf", "avc.mxf"}) {
    std::string path = mxfnodetest::ffmpegFile(name);
    ASSERT_FALSE(path.empty()) << "ffmpeg could not make " << name;
    MxfIo io(path.c_str());
    AutoPtr<MxfRootNode> root(io.readTree(false));
    ASSERT_NE(root.get(), nullptr) << name;
    std::string const fileBytes = vxtest::readFile(path);
    Listing got;
    unsigned decodedSets = 0;
    for (MxfNode* part = root->getChild(); part; part = part->getSibling()) {
      if (!part->isPartition()) continue;
      auto* primer = dynamic_cast<MxfPrimerPackNode*>(part->getChild(M::PrimerPack));
      if (primer)
        for (unsigned i = 0; i < primer->getTable().size(); ++i)
          got.primer.push_back(hex4(primer->getTable()[i].getTag()) + " " +
                               exiftoolText(primer->getTable()[i].getUL().getUL()));
      for (MxfNode* n = part->getChild(); n; n = n->getSibling()) {
        if (!isSet(*n)) continue;
        // A set whose class the tree does not model is held as read; the
        // value of any other is read from the file again.
        auto* held = dynamic_cast<MxfPreservedNode*>(n);
        if (held) {
          ASSERT_FALSE(held->isLarge()) << name;
        }
        std::string raw = held ? std::string(reinterpret_cast<char const*>(held->getPreserved().getData()),
                                             held->getPreserved().getSize())
                               : fileBytes.substr(n->getValueOffset(), n->getValueLength());
        ++decodedSets;
        got.sets.push_back({exiftoolText(*n->getUL()), {}});
        // The set's own primer is its partition's.
        EXPECT_EQ(n->getPrimer(), primer) << name;
        auto const* value = reinterpret_cast<unsigned char const*>(raw.data());
        unsigned size = static_cast<unsigned>(raw.size());
        KlvBuffer b(value, size, KlvBuffer::filledData, MediaAgent());
        b.resetFilled(size, n->getValueOffset());
        MxfLocalSet set(nullptr);
        MxfNode const* through = n->getPrimer() ? static_cast<MxfNode const*>(n->getPrimer()) : n;
        EXPECT_TRUE(set.decode(through, n->getIdRegistry(), n, b, size)) << name << " " << n->toString().get();
        KlvBuffer out;
        ASSERT_TRUE(out.allowFor(set.getEncodeSize()));
        EXPECT_TRUE(set.encode(out, set.getEncodeSize())) << name;
        EXPECT_EQ(Bytes(out.ptrBegin(), out.ptrBegin() + out.nOccupied()), Bytes(value, value + size))
            << name << " " << n->toString().get() << "\n" << set.toString().get();
        for (unsigned i = 0; i < set.size(); ++i) {
          MxfSetValue const& v = set[i];
          got.sets.back().items.push_back(hex4(v.getTag()) + " " + std::to_string(v.getValueSize()));
          if (v.getType() == M::typeUnknown) continue;
          if (dynamic_cast<MxfUnknownSetVal const*>(&v)) got.rawTyped.push_back(v.toString(M::detailFull).get());
          else ++got.typed;
        }
      }
    }
    EXPECT_GT(decodedSets, 10u) << name;
    EXPECT_GT(got.typed, 80u) << name;

    // exiftool lists the same primer and, for each set it walks, the same
    // items.
    Listing want = exiftoolListing(path);
    ASSERT_FALSE(want.primer.empty()) << "exiftool listed no primer for " << name;
    EXPECT_EQ(got.primer, want.primer) << name;
    size_t mine = 0, compared = 0;
    for (SetItems const& w : want.sets) {
      while (mine < got.sets.size() && got.sets[mine].key != w.key) ++mine;
      ASSERT_LT(mine, got.sets.size()) << name << " " << w.key;
      EXPECT_EQ(got.sets[mine].items, w.items) << name << " " << w.key;
      ++mine;
      ++compared;
    }
    EXPECT_GT(compared, 10u) << name;
    // Every item of a known type is typed, but for the empty DM-scheme
    // batch, which ffmpeg writes with element size 0.
    EXPECT_EQ(got.rawTyped, std::vector<std::string>{"dmSchemes0x3b0b:ULBatch:8b:dmSchemes"}) << name;
    if (std::string(name) == "op1a.mxf") {
      EXPECT_EQ(got.primer.size(), 100u);
    }
  }
}
