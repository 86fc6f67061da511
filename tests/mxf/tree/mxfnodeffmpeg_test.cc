// Files that ffmpeg writes (OP-1a with MPEG-2 and AES3, D-10, OP-Atom
// DNxHD) read into trees and compared with mediainfo's item list and the
// project's independent python walk; their partition packs and random
// index packs written again byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "mxf/tree/mxfio.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377rip.h"
#include "mxf/tree/smpte377root.h"
#include "mxfnode_testutil.h"
#include "vxtest.h"

namespace mxfnodeffmpeg_test_detail {

std::string output(std::string const& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  if (pclose(p) != 0) out += "\n<exit status not 0>";
  return out;
}

struct Listed {
  unsigned long long offset, size;
  std::string what;
};

// "offset key size" lines of tests/tools/klvwalk.py.
std::vector<Listed> pythonItems(std::string const& path, std::string& raw) {
  raw = output("python3 '" VX_KLVWALK "' '" + path + "' 2>&1");
  std::vector<Listed> v;
  std::stringstream s(raw);
  for (std::string line; std::getline(s, line);) {
    std::stringstream l(line);
    Listed i;
    std::string hex;
    if (!(l >> hex >> i.what >> i.size)) continue;
    i.offset = std::stoull(hex, nullptr, 16);
    v.push_back(i);
  }
  return v;
}

// "00A00 Preface (204 bytes)" lines of mediainfo --Details=1.
std::vector<Listed> mediainfoItems(std::string const& path) {
  std::string raw = output("mediainfo --Details=1 '" + path + "'");
  std::vector<Listed> v;
  std::stringstream s(raw);
  for (std::string line; std::getline(s, line);) {
    size_t sp = line.find(' ');
    size_t open = line.rfind(" (");
    if (sp == std::string::npos || sp == 0 || open == std::string::npos || line.find(" bytes)", open) == std::string::npos)
      continue;
    if (line.find_first_not_of("0123456789ABCDEF") != sp || !isupper(static_cast<unsigned char>(line[sp + 1])))
      continue;
    Listed i;
    i.offset = std::stoull(line.substr(0, sp), nullptr, 16);
    i.size = std::stoull(line.substr(open + 2));
    i.what = line.substr(sp + 1, open - sp - 1);
    v.push_back(i);
  }
  return v;
}

std::string encoded(MxfNode const& n) {
  KlvBuffer b;
  b.allowFor(n.getParts12Size() + 64);
  if (n.encode(b) != MxfNode::encodeDone) return "<failed>";
  return std::string(reinterpret_cast<char const*>(b.ptrBegin()), b.nOccupied());
}
}  // namespace mxfnodeffmpeg_test_detail

TEST(MxfNodeFfmpegTest, TreesMatchMediainfoAndAnIndependentWalk) {
  using namespace mxfnodeffmpeg_test_detail;
  for (char const* name : {"op1a.mxf", "d10.mxf", "atom.mxf"}) {
    std::string path = mxfnodetest::ffmpegFile(name);
    ASSERT_FALSE(path.empty()) << "ffmpeg could not make " << name;
    MxfIo io(path.c_str());
    AutoPtr<MxfRootNode> root(io.readTree(false));
    ASSERT_NE(nullptr, root.get()) << name;
    std::vector<mxfnodetest::Item> ours = mxfnodetest::items(root.get());

    // Item for item, offset and size, as the python walk sees them; the
    // essence items a container stands for tile it exactly.
    std::string raw;
    std::vector<Listed> walked = pythonItems(path, raw);
    ASSERT_FALSE(vxtest::contains(raw, "Traceback") || vxtest::contains(raw, "bad key")) << name << raw;
    size_t w = 0;
    unsigned containers = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
      ASSERT_LT(w, walked.size()) << name << " item " << i;
      EXPECT_EQ(walked[w].offset, ours[i].offset) << name << " item " << i;
      if (!ours[i].container) {
        EXPECT_EQ(walked[w].size, ours[i].size) << name << " item " << i;
        ++w;
        continue;
      }
      ++containers;
      unsigned long long end = ours[i].offset + ours[i].size, at = walked[w].offset;
      for (; w < walked.size() && walked[w].offset < end; ++w) {
        EXPECT_EQ(at, walked[w].offset) << name << " container item " << i;
        at += walked[w].size;
      }
      EXPECT_EQ(end, at) << name << " container item " << i;
    }
    EXPECT_EQ(walked.size(), w) << name;
    EXPECT_EQ(1u, containers) << name;
    // Every item mediainfo lists (it passes over runs of essence) is one of
    // ours, in the same order; the items it shows of the essence lie inside
    // the container.
    std::vector<Listed> listed = mediainfoItems(path);
    ASSERT_GT(listed.size(), 10u) << name;
    size_t at = 0;
    for (Listed const& l : listed) {
      while (at < ours.size() && ours[at].offset + ours[at].size <= l.offset) ++at;
      ASSERT_LT(at, ours.size()) << name << ": mediainfo's " << l.what << " @" << l.offset;
      bool inside = l.offset >= ours[at].offset && l.offset + l.size <= ours[at].offset + ours[at].size;
      if (ours[at].container) {
        EXPECT_TRUE(inside) << name << ": mediainfo's " << l.what << " @" << l.offset;
      } else if (ours[at].offset == l.offset) {
        EXPECT_EQ(l.size, ours[at].size) << name << ": " << l.what << " @" << l.offset;
      } else {
        EXPECT_TRUE(vxtest::contains(l.what, "(Clip)") && l.offset > ours[at].offset && inside)
            << name << ": mediainfo's " << l.what << " @" << l.offset;
      }
    }

    // The pack's entries are the partitions; This and Previous Partition
    // agree with the places; packs and pack are written as they were read.
    std::string bytes = vxtest::readFile(path);
    MxfRandomIdxNode* rip = root->getRip();
    ASSERT_NE(nullptr, rip) << name;
    EXPECT_TRUE(rip->isComplete()) << name;
    std::vector<unsigned long long> partitions;
    unsigned long long prev = 0;
    for (MxfNode* c = root->getChild(); c; c = c->getSibling()) {
      auto* p = dynamic_cast<MxfPartPackNode*>(c);
      if (!p) continue;
      EXPECT_EQ(p->getFileOffset(), p->getProto().thisPartition) << name;
      EXPECT_EQ(prev, p->getProto().prevPartition) << name;
      EXPECT_EQ(partitions.empty() ? nullptr : root->getPartitionAt(prev), p->getPrevPartition()) << name;
      prev = p->getFileOffset();
      partitions.push_back(prev);
      EXPECT_EQ(bytes.substr(p->getFileOffset(), p->getParts12Size()), encoded(*p)) << name << " @" << prev;
    }
    ASSERT_EQ(partitions.size(), rip->size()) << name;
    for (unsigned i = 0; i < rip->size(); ++i) {
      EXPECT_EQ(partitions[i], rip->getEntry(i).offset) << name;
      EXPECT_EQ(root->getPartitionAt(partitions[i]), rip->getEntry(i).partition) << name;
    }
    EXPECT_TRUE(rip->hasFooter()) << name;
    EXPECT_EQ(bytes.substr(rip->getFileOffset()), encoded(*rip)) << name;
    EXPECT_EQ(bytes.size(), rip->getNodeEnd()) << name;
  }
}
