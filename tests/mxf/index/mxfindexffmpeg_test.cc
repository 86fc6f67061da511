// The index table segments that ffmpeg writes, read into trees: the OP-1a
// footer segment (one entry per frame) against mediainfo's content
// package offsets and ffprobe's picture types and packet positions, the
// D-10 segment of constant-size edit units, and both written back byte
// for byte.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mxf/tree/mxfio.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/tree/smpte377index.h"
#include "mxfindex_testutil.h"
#include "vxtest.h"

namespace mxfindexffmpeg_test_detail {

using M = MxfTypes;

// The offsets of the content packages (system metadata packs) that
// mediainfo --Details=1 lists.
std::vector<unsigned long long> mediainfoPackages(std::string const& path) {
  std::vector<unsigned long long> v;
  std::stringstream s(vxtest::run("mediainfo --Details=1 '" + path + "'"));
  for (std::string line; std::getline(s, line);) {
    size_t sp = line.find(' ');
    if (sp == std::string::npos || sp == 0 || line.find_first_not_of("0123456789ABCDEF") != sp) continue;
    if (line.compare(sp + 1, 26, "SDTI System Metadata Pack ") != 0) continue;
    v.push_back(std::stoull(line.substr(0, sp), nullptr, 16));
  }
  return v;
}

// ffprobe's packet position and picture type of every video frame.
std::map<unsigned long long, char> ffprobePictures(std::string const& path) {
  std::map<unsigned long long, char> m;
  std::stringstream s(vxtest::run("ffprobe -v error -select_streams v -show_frames -show_entries "
                                  "frame=pkt_pos,pict_type -of csv=p=0 '" + path + "'"));
  for (std::string line; std::getline(s, line);) {
    size_t comma = line.find(',');
    if (line.empty() || !isdigit(static_cast<unsigned char>(line[0])) || comma == std::string::npos) continue;
    m[std::stoull(line.substr(0, comma))] = line[comma + 1];
  }
  return m;
}

char frameType(unsigned flags) {
  switch (M::getFrameType(flags)) {
    case 0: return 'I';
    case 2: return 'P';
    default: return 'B';
  }
}

// The first item after a partition's pack that is not fill: where its
// essence container starts.
unsigned long long containerStart(MxfNode const* partition) {
  for (MxfNode const* c = partition->getChild(); c; c = c->getSibling())
    if (c->getId() != M::fillerDataV2 && c->getId() != M::fillerDataV1) return c->getFileOffset();
  return 0;
}

struct Read {
  explicit Read(char const* name) {
    path = mxfnodetest::ffmpegFile(name);
    if (path.empty()) return;
    bytes = vxtest::readFile(path);
    MxfIo io(path.c_str());
    root = io.readTree(false);
    segs = mxfindextest::segmentsOf(root.get());
  }
  std::string fileBytes(MxfNode const& n) const { return bytes.substr(n.getFileOffset(), n.getParts123Size()); }
  std::string path, bytes;
  AutoPtr<MxfRootNode> root;
  std::vector<MxfIndexTableNode*> segs;
};

}  // namespace mxfindexffmpeg_test_detail

TEST(MxfIndexFfmpegTest, Op1aFooterSegment) {
  using namespace mxfindexffmpeg_test_detail;
  vxtest::DebugValue quiet(klvDebug, 0);
  Read f("op1a.mxf");
  ASSERT_FALSE(f.path.empty()) << "ffmpeg could not make op1a.mxf";
  ASSERT_NE(nullptr, f.root.get());
  ASSERT_EQ(1u, f.segs.size());
  MxfIndexTableNode* seg = f.segs[0];
  MxfPartPackNode const* footer = seg->getThisPartition();
  ASSERT_NE(nullptr, footer);
  EXPECT_EQ(MxfPartPackNode::typeFooter, footer->getType());
  EXPECT_EQ(0u, seg->getEditUnitSize());
  // The segment's stream leads through the essence container data to the
  // source package's descriptor: picture and sound, so a multiple one.
  MxfFileDescNode* desc = seg->getDescriptor();
  ASSERT_NE(nullptr, desc);
  EXPECT_EQ(M::MultipleDescriptor, desc->getId());
  MxfIndexAryValue* ary = seg->getIndexAry(false);
  ASSERT_NE(nullptr, ary);
  std::map<unsigned long long, char> pictures = ffprobePictures(f.path);
  ASSERT_EQ(50u, pictures.size());
  // One entry per frame.
  EXPECT_EQ(pictures.size(), ary->size());
  EXPECT_EQ(static_cast<long long>(pictures.size()), seg->getDuration());
  EXPECT_EQ(0, seg->getStartPos());

  // The essence container of the body partition of the segment's stream.
  MxfPartPackNode const* body = nullptr;
  for (MxfNode const* c = f.root->getChild(); c; c = c->getSibling())
    if (auto const* p = dynamic_cast<MxfPartPackNode const*>(c))
      if (p->getBodySid() && p->getBodySid() == seg->getBodySidInst()) body = body ? body : p;
  ASSERT_NE(nullptr, body);
  ASSERT_EQ(0u, body->getBodyOffset());
  unsigned long long start = containerStart(body);

  // Each entry's offset from the container's start is the content
  // package mediainfo lists there.
  std::vector<unsigned long long> packages = mediainfoPackages(f.path);
  ASSERT_GE(packages.size(), 10u);
  for (unsigned i = 0; i < packages.size() && i < ary->size(); ++i)
    EXPECT_EQ(packages[i], start + seg->getIndexEntry(MediaAgent(), i, M::permRead)->getStreamOff()) << i;
  EXPECT_EQ(0u, seg->getStreamOffset());

  // The picture element lies at its delta within each package; there
  // ffprobe finds the frame, of the type the entry's flags give.
  ASSERT_EQ(3u, seg->getNDelta());
  M::DeltaEntry const& picture = (*seg->getDeltaAry(false))[1];
  ASSERT_EQ(0u, picture.getSlice());
  unsigned matched = 0;
  for (unsigned i = 0; i < ary->size(); ++i) {
    M::IndexEntryCodec const* e = seg->getIndexEntry(MediaAgent(), i, M::permRead);
    auto it = pictures.find(start + e->getStreamOff() + picture.getSliceOff());
    ASSERT_NE(pictures.end(), it) << "entry " << i << " at " << e->getStreamOff();
    EXPECT_EQ(it->second, frameType(e->getFlags())) << "entry " << i;
    matched += it->second == frameType(e->getFlags());
  }
  EXPECT_EQ(pictures.size(), matched);
  // The end is estimated past the last package.
  unsigned long long last = seg->getIndexEntry(MediaAgent(), ary->size() - 1, M::permRead)->getStreamOff();
  EXPECT_GT(seg->getStreamEndOffset(), last);

  // Written back byte for byte; with room for ten more entries, the room
  // is written as zeros.
  EXPECT_EQ(f.fileBytes(*seg), mxfindextest::encoded(*seg));
  ASSERT_TRUE(ary->setCapacity(ary->size() + 10));
  KlvBuffer out;
  ASSERT_TRUE(out.allowFor(ary->getEncodeSize()));
  ASSERT_TRUE(ary->encode(out));
  std::string item(reinterpret_cast<char const*>(out.ptrBegin()), out.nOccupied());
  unsigned used = ary->size() * ary->getItemSize();
  size_t at = f.fileBytes(*seg).find(std::string("\x3f\x0a", 2));
  ASSERT_NE(std::string::npos, at);
  EXPECT_EQ(mxfnodetest::be(8 + used + 10 * ary->getItemSize(), 2), item.substr(2, 2));
  EXPECT_EQ(f.fileBytes(*seg).substr(at + 4, 8 + used), item.substr(4, 8 + used));
  EXPECT_EQ(std::string(10 * ary->getItemSize(), '\0'), item.substr(12 + used));
}

TEST(MxfIndexFfmpegTest, D10ConstantSizeSegment) {
  using namespace mxfindexffmpeg_test_detail;
  vxtest::DebugValue quiet(klvDebug, 0);
  Read f("d10.mxf");
  ASSERT_FALSE(f.path.empty()) << "ffmpeg could not make d10.mxf";
  ASSERT_NE(nullptr, f.root.get());
  ASSERT_EQ(1u, f.segs.size());
  MxfIndexTableNode* seg = f.segs[0];
  EXPECT_FALSE(seg->hasIndexAry());
  EXPECT_EQ(nullptr, seg->getIndexEntry(MediaAgent(), 0, M::permRead));
  // The edit unit byte count is the distance between content packages.
  std::vector<unsigned long long> packages = mediainfoPackages(f.path);
  ASSERT_GE(packages.size(), 2u);
  EXPECT_NE(0u, seg->getEditUnitSize());
  EXPECT_EQ(packages[1] - packages[0], seg->getEditUnitSize());
  EXPECT_EQ(static_cast<unsigned long long>(seg->getDuration()) * seg->getEditUnitSize(), seg->getNextOffset());
  EXPECT_EQ(f.fileBytes(*seg), mxfindextest::encoded(*seg));
}
