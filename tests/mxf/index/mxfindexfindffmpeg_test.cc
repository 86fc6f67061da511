// The CBE lookup on a D-10 file that ffmpeg wrote: every edit unit's
// picture and AES3 sound against ffprobe's packet positions and an
// independent KLV walk, and the system item's timecode. Where the reader
// does not yet make the container and element table, they are set up by
// hand from the file's own items.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mxfindexfind_testutil.h"
#include "vxtest.h"

namespace mxfindexfindffmpeg_test_detail {

using namespace mxflookuptest;

// These ids both fill the hand-made element table and name the elements in the lookup requests, so
// the two uses must stay the same.
M::ElemId const kPack(M::cpSysMetadata);
M::ElemId const kPicture(M::cpPictureItem, 1, M::EssenceElemType(0x01), 0);
M::ElemId const kSound(M::cpSoundItem, 1, M::EssenceElemType(0x10), 0);

// The key offsets of the video packets.
std::vector<unsigned long long> videoPackets(std::string const& path) {
  std::vector<unsigned long long> v;
  std::stringstream s(vxtest::run("ffprobe -v error -select_streams v -show_entries packet=pos -of csv=p=0 '" + path + "'"));
  // Lines that do not start with a digit are dropped, since std::stoull would throw on a packet
  // without a numeric position.
  for (std::string line; std::getline(s, line);)
    if (!line.empty() && isdigit(static_cast<unsigned char>(line[0]))) v.push_back(std::stoull(line));
  return v;
}

// The walker's items of one key: offset and whole size.
std::vector<std::pair<unsigned long long, unsigned long long>> walkedItems(std::string const& path,
                                                                         std::string const& key) {
  std::vector<std::pair<unsigned long long, unsigned long long>> v;
  std::stringstream s(vxtest::run("python3 '" VX_KLVWALK "' '" + path + "'"));
  for (std::string line; std::getline(s, line);) {
    std::stringstream l(line);
    std::string offset, k;
    unsigned long long size = 0;
    // The walker prints offsets in hexadecimal and sizes in decimal, hence the two ways of
    // parsing; a line lacking one of the three fields is skipped.
    if (l >> offset >> k >> size && k == key) v.push_back({std::stoull(offset, nullptr, 16), size});
  }
  return v;
}

// The first system item of the tree.
MxfNode const* firstSystemItem(MxfNode const* n) {
  // Depth first in sibling order: a child is tested before its own children, and null comes back
  // when the whole tree has none.
  for (MxfNode const* c = n->getChild(); c; c = c->getSibling()) {
    if (c->isSystemElem()) return c;
    if (MxfNode const* found = firstSystemItem(c)) return found;
  }
  return nullptr;
}

}  // namespace mxfindexfindffmpeg_test_detail

TEST(MxfLookupFfmpegTest, D10EveryEditUnit) {
  using namespace mxfindexfindffmpeg_test_detail;
  std::string const path = mxfnodetest::ffmpegFile("d10.mxf");
  ASSERT_FALSE(path.empty());
  MxfIo io(path.c_str());
  AutoPtr<MxfRootNode> root(io.readTree(false));
  ASSERT_NE(nullptr, root.get());
  ASSERT_LE(1u, root->getIndexerCount());
  MxfIndexer* ix = root->getIndexer(0u);
  ASSERT_TRUE(ix->isAllCbe());
  std::vector<unsigned long long> const pictures = videoPackets(path);
  auto const sounds = walkedItems(path, "060e2b34.01020101.0d010301.06011000");
  // The exact count also guards pictures[1] below, and the equal sizes let one index serve both
  // lists.
  ASSERT_EQ(10u, pictures.size());
  ASSERT_EQ(pictures.size(), sounds.size());
  unsigned long long const unit = pictures[1] - pictures[0];
  EXPECT_EQ(312832u, unit);

  // Declared after root, so it is destroyed before the tree and the indexer it is added to.
  std::unique_ptr<MxfGcReaderNode> gc;
  if (ix->getGcCount() == 0) {
    MxfNode const* start = firstSystemItem(root.get());
    ASSERT_NE(nullptr, start);
    gc.reset(new MxfGcReaderNode(nullptr, MxfNode()));
    // The container starts at the first system item, so stream offset 0 is the start of edit unit
    // 0 and its length is 10 x 312832 = 3128320 bytes.
    gc->setOffset(start->getFileOffset());
    ix->add(*gc);
    ASSERT_NE(nullptr, gc->getPageInfo());
    gc->getPageInfo()->setStreamOffset(0);
    gc->getPageInfo()->setStreamLength(unit * pictures.size(), M::certain, M::callerNode);
  }
  if (ix->getElemInfoVec().size() == 0) {
    // The offsets count from the start of the edit unit. The picture ends at 512 + 20 + 250000 =
    // 250532 and the sound starts at the next multiple of 512, 250880; that ends at 250880 + 24 +
    // 61444 = 312348, which rounds up to the unit of 312832.
    M::ElemInfoXtra pack(M::ElemInfo(kPack, 0, 57));
    pack.affinity = M::alwaysCbe;
    pack.node = new MxfCpSysMetadataPack(kPack);
    M::ElemInfoXtra picture(M::ElemInfo(kPicture, 512, 250000));
    picture.affinity = M::alwaysCbe;
    picture.node = new MxfContentElemNode(M::picEsElem, kPicture);
    picture.node->setEssenceLength(250000);
    M::ElemInfoXtra sound(M::ElemInfo(kSound, 250880, 61444));
    sound.node = new MxfCpAudioEsElemNode(kSound);
    for (M::ElemInfoXtra const* e : {&pack, &picture, &sound}) ix->getElemInfoVec().append(*e);
    // Index 0 is the system pack, so it must be appended first for the timecode to be found.
    ix->getElemInfoVec().setTcIndex(0);
    ix->setWrapType(M::frameWrap);
  }

  // Held over all the lookups and, being declared last, released before the container and the tree
  // go.
  VexmarPosix::ScopeLock<MxfIndexer::Lock> hold(ix->getLok());
  for (unsigned eu = 0; eu < pictures.size(); ++eu) {
    SCOPED_TRACE(eu);
    SizeAndOffReq pic(MediaAgent(), kPicture, eu, 1, -1, 0, 0, false);
    ASSERT_TRUE(ix->findLokdCbe(pic, true));
    // ffprobe gives the position of the key, the lookup that of the value, 20 bytes of key and
    // length further on.
    EXPECT_EQ(pictures[eu] + 20, pic.result.offset);
    EXPECT_EQ(250000, pic.result.size);
    ASSERT_TRUE(pic.result.timecode.isValid());
    // The edit unit serves directly as the frame number, which holds while the file has fewer than
    // 25 of them.
    EXPECT_EQ(M::S12MTimecode(10, 0, 0, eu, 25, false, 0, false).toString().get(),
              std::string(pic.result.timecode.toString().get()));
    SizeAndOffReq snd(MediaAgent(), kSound, eu, 1, -1, 0, 0, false);
    ASSERT_TRUE(ix->findLokdCbe(snd, true));
    // The sound's key and length take 24 bytes, not 20, and the walker's size includes them.
    EXPECT_EQ(sounds[eu].first + 24, snd.result.offset);
    EXPECT_EQ(static_cast<int>(sounds[eu].second - 24), snd.result.size);
  }
}
