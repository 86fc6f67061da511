// Files that ffmpeg writes (OP-1a MPEG-2 with AES3, D-10, OP-Atom DNxHD,
// AVC with its sub-descriptor), all starting at timecode 10:00:00:00, read
// into a structural tree: the structure printed, the strong-reference
// links against mediainfo's set listing, each track's descriptor, the
// video rate, the system timecode, the essence container data and its
// indexer, and every set written back as it was read.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mxf/index/container.h"
#include "mxf/tree/mxfio.h"
#include "mxf/values/mxfrational.h"
#include "mxf/values/mxfvalues.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/sets/smpte377esdata.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377struct.h"
#include "mxfnode_testutil.h"
#include "vxtest.h"

namespace mxfsetsffmpeg_test_detail {
using M = MxfTypes;

// One set of mediainfo's detailed listing.
struct ListedSet {
  unsigned long long offset = 0;
  std::string name;        // "Source Clip"
  std::string validFrom;   // "Package" of "... - Valid from Package"
  std::string instance;    // 32 upper-case hex digits
  std::vector<std::string> refs;
  int trackId = -1, linkedTrackId = -1;
};

// 32 hex digits of an "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" in text; "".
std::string uuidIn(std::string const& text) {
  for (size_t i = 0; i + 36 <= text.size(); ++i) {
    std::string hex;
    bool ok = true;
    for (size_t j = 0; j < 36 && ok; ++j) {
      char c = text[i + j];
      if (j == 8 || j == 13 || j == 18 || j == 23) ok = c == '-';
      else if (isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(toupper(c));
      else ok = false;
    }
    if (ok) return hex;
  }
  return "";
}

// The sets (those with an instance UID) of mediainfo --Details=1.
std::vector<ListedSet> mediainfoSets(std::string const& path) {
  std::string raw = vxtest::run("mediainfo --Details=1 '" + path + "'");
  std::vector<ListedSet> sets;
  ListedSet cur;
  bool inSet = false;
  auto flush = [&] {
    if (inSet && !cur.instance.empty()) sets.push_back(cur);
    cur = ListedSet();
    inSet = false;
  };
  std::stringstream s(raw);
  for (std::string line; std::getline(s, line);) {
    size_t sp = line.find(' ');
    if (sp == std::string::npos || sp == 0 || line.find_first_not_of("0123456789ABCDEF") != sp) continue;
    size_t text = line.find_first_not_of(' ', sp);
    if (text == std::string::npos) continue;
    std::string body = line.substr(text);
    if (text == sp + 1) {   // a top-level item
      flush();
      size_t open = body.rfind(" (");
      if (open == std::string::npos) continue;
      inSet = true;
      cur.offset = std::stoull(line.substr(0, sp), nullptr, 16);
      cur.name = body.substr(0, open);
      size_t valid = cur.name.find(" - Valid from ");
      if (valid != std::string::npos) {
        cur.validFrom = cur.name.substr(valid + 14);
        cur.name.erase(valid);
      }
      continue;
    }
    if (!inSet) continue;
    if (text == sp + 2 && body.rfind("InstanceUID - ", 0) == 0) cur.instance = uuidIn(body);
    else if (text == sp + 2 && body.rfind("TrackID - ", 0) == 0) cur.trackId = std::stoi(body.substr(10));
    else if (text == sp + 2 && body.rfind("LinkedTrackID - ", 0) == 0) cur.linkedTrackId = std::stoi(body.substr(16));
    else if (std::string u = uuidIn(body); !u.empty() && u != cur.instance) cur.refs.push_back(u);
  }
  flush();
  return sets;
}

std::string hexOf(MxfSmdNode const* n) {
  M::UuidPair const* id = n ? n->getInstance() : nullptr;
  if (!id || !id->getUuid()) return "";
  std::string hex;
  char b[4];
  for (unsigned i = 0; i < 16; ++i) {
    snprintf(b, sizeof b, "%02X", id->getUuid()->octet(i));
    hex += b;
  }
  return hex;
}

bool hasSmdChild(MxfNode* parent, MxfNode* child) {
  for (unsigned i = 0; i < 1000; ++i) {
    MxfNode* c = parent->getSmdChild(i);
    if (!c) return false;
    if (c == child) return true;
  }
  return false;
}

// The labels our SMD parent may carry for mediainfo's "Valid from" text.
bool parentMatches(std::string const& validFrom, M::KnownLabel id) {
  if (validFrom == "Preface") return id == M::Preface;
  if (validFrom == "Content storage") return id == M::ContentStorage;
  if (validFrom == "Package") return id == M::MaterialPackage || id == M::SourcePackage;
  if (validFrom == "track") return id == M::TimeTrack || id == M::EventTrack || id == M::StaticTrack;
  return false;
}

std::string encodedSet(MxfNode const& n) {
  KlvBuffer b;
  b.allowFor(n.getParts12Size() + 64);
  // A filler writes its key and length; its fill bytes stay on disk.
  if (n.encode(b) != (n.isFiller() ? MxfNode::encodeSkipValue : MxfNode::encodeDone)) return "<not written as read>";
  return std::string(reinterpret_cast<char const*>(b.ptrBegin()), b.nOccupied());
}

// "name" of each line of showStructure, with its depth.
struct Shown {
  unsigned depth;
  std::string name;
};
std::vector<Shown> shownLines(std::string const& text) {
  std::vector<Shown> v;
  for (std::string const& line : vxtest::linesOf(text)) {
    size_t at = line.find_first_not_of(' ');
    if (at == std::string::npos) continue;
    size_t end = line.find_first_of(".,@:( ", at);
    v.push_back({static_cast<unsigned>(at / 2), line.substr(at, end == std::string::npos ? end : end - at)});
  }
  return v;
}
// A node's name without its place ("SourcePackage" of "SourcePackage.p1.i1").
std::string baseName(MxfNode const* n) {
  std::string name = n->getName();
  return name.substr(0, name.find('.'));
}
}  // namespace mxfsetsffmpeg_test_detail

TEST(MxfSetsFfmpegTest, RealFilesOpenIntoTheirStructure) {
  using namespace mxfsetsffmpeg_test_detail;
  struct Case {
    char const* file;
    bool multiple;     // a multiple descriptor with one descriptor per track
    bool subDesc;      // an AVC sub-descriptor under the descriptor
  } const cases[] = {
      {"op1a.mxf", true, false},
      {"d10.mxf", true, false},
      {"atom.mxf", false, false},
      {"avc.mxf", false, true},
  };
  vxtest::DebugValue quiet(klvDebug, 0);
  for (Case const& c : cases) {
    SCOPED_TRACE(c.file);
    std::string path = mxfnodetest::ffmpegFile(c.file);
    ASSERT_FALSE(path.empty()) << "ffmpeg could not make " << c.file;
    MxfIo io(path.c_str());
    AutoPtr<MxfRootNode> root(io.readTree(false));
    ASSERT_NE(nullptr, root.get());
    ASSERT_TRUE(root->isComplete());
    MxfPartPackNode* header = root->getSmdPartition();
    ASSERT_NE(nullptr, header);
    MxfPrefaceNode* preface = header->getPreface();
    ASSERT_NE(nullptr, preface);
    MxfMaterialPkgNode* mat = root->getMaterialPkg();
    ASSERT_NE(nullptr, mat);
    MxfSourcePkgNode* src = root->getSourcePkg(nullptr);
    ASSERT_NE(nullptr, src);
    auto* desc = dynamic_cast<MxfFileDescNode*>(src->getDescriptor());
    ASSERT_NE(nullptr, desc);
    EXPECT_EQ(c.multiple, desc->getId() == M::MultipleDescriptor);

    // The structure: one material package, the source package over its
    // descriptors, and the essence container data.
    vxtest::LogCapture log;
    root->showStructure(0);
    std::vector<Shown> shown = shownLines(log.bare());
    unsigned materials = 0, containers = 0;
    int srcAt = -1;
    std::vector<std::string> underSource;
    for (size_t i = 0; i < shown.size(); ++i) {
      if (shown[i].name == "MaterialPackage") ++materials;
      if (shown[i].name == "EssenceContainerData") ++containers;
      if (shown[i].name == "SourcePackage" && srcAt < 0) {
        srcAt = static_cast<int>(i);
        for (size_t j = i + 1; j < shown.size() && shown[j].depth > shown[i].depth; ++j)
          underSource.push_back(shown[j].name);
      }
    }
    std::string all = log.bare();
    EXPECT_EQ(1u, materials) << all;
    EXPECT_EQ(1u, containers) << all;
    ASSERT_GE(srcAt, 0) << all;
    std::string names;
    for (std::string const& n : underSource) names += n + " ";
    EXPECT_TRUE(vxtest::contains(names, baseName(desc))) << names << "\n" << all;
    if (c.multiple) {
      MxfMultiDescNode* multi = dynamic_cast<MxfMultiDescNode*>(desc);
      ASSERT_NE(nullptr, multi);
      ASSERT_GE(multi->getDescCount(), 2u);
      for (unsigned i = 0; i < multi->getDescCount(); ++i)
        EXPECT_TRUE(vxtest::contains(names, baseName(multi->getSmdChild(i)))) << names;
    }
    if (c.subDesc) {
      MxfNode* sub = desc->getSmdChild(M::AvcSubDescriptor, 0);
      ASSERT_NE(nullptr, sub);
      EXPECT_EQ(desc, sub->getSmdParent());
      EXPECT_TRUE(vxtest::contains(names, baseName(sub))) << names;
    }

    // mediainfo's sets are ours, with the same instance UIDs, and every
    // strong reference it lists between two sets is a link of our tree.
    std::vector<ListedSet> listed = mediainfoSets(path);
    std::map<unsigned long long, MxfNode*> ours;
    for (MxfNode* n = header->getChild(); n; n = n->getSibling()) ours[n->getFileOffset()] = n;
    std::map<std::string, unsigned long long> byInstance;
    unsigned headerSets = 0;
    for (ListedSet const& l : listed) {
      // Index table segments, and other partitions' sets, are no header
      // metadata.
      if (!ours.count(l.offset) || l.name.rfind("Index Table", 0) == 0) continue;
      ++headerSets;
      auto* n = dynamic_cast<MxfSmdNode*>(ours[l.offset]);
      ASSERT_NE(nullptr, n) << l.name << " @" << l.offset;
      EXPECT_EQ(l.instance, hexOf(n)) << l.name << " @" << l.offset;
      byInstance[l.instance] = l.offset;
      if (!l.validFrom.empty()) {
        ASSERT_NE(nullptr, n->getSmdParent()) << l.name;
        EXPECT_TRUE(parentMatches(l.validFrom, n->getSmdParent()->getId()))
            << l.name << " @" << l.offset << " valid from " << l.validFrom << ", ours "
            << n->getSmdParent()->getName();
      }
    }
    EXPECT_GT(headerSets, 15u);
    unsigned links = 0;
    for (ListedSet const& l : listed) {
      if (!ours.count(l.offset) || !ours[l.offset]->isSmdNode()) continue;
      for (std::string const& r : l.refs) {
        if (!byInstance.count(r)) continue;
        MxfNode* parent = ours[l.offset];
        MxfNode* child = ours[byInstance[r]];
        ++links;
        EXPECT_EQ(parent, child->getSmdParent()) << child->getName() << " from " << l.name;
        EXPECT_TRUE(hasSmdChild(parent, child)) << l.name << " -> " << child->getName();
      }
    }
    EXPECT_GT(links, 15u);

    // Each essence track's descriptor: the one mediainfo links to the
    // track, or the only one.
    std::map<int, unsigned long long> linkedAt;
    for (ListedSet const& l : listed)
      if (l.linkedTrackId >= 0 && ours.count(l.offset)) linkedAt[l.linkedTrackId] = l.offset;
    EXPECT_EQ(c.multiple, linkedAt.size() >= 2);
    unsigned essenceTracks = 0;
    for (unsigned i = 0; MxfTimeTrackNode* t = src->getTrackByIndex(i); ++i) {
      if (t->isTimecodeTrack()) continue;
      ++essenceTracks;
      unsigned id = t->getTrackId();
      MxfFileDescNode* d = src->getTrackDesc(id);
      ASSERT_NE(nullptr, d) << "track " << id;
      if (c.multiple) EXPECT_EQ(ours[linkedAt[static_cast<int>(id)]], d) << "track " << id;
      else EXPECT_EQ(desc, d) << "track " << id;
      EXPECT_EQ(d, root->getContentStore()->getTrackDesc(id));
    }
    EXPECT_GE(essenceTracks, 1u);
    for (unsigned i = 0; MxfTimeTrackNode* t = mat->getTrackByIndex(i); ++i)
      if (!t->isTimecodeTrack()) {
        MxfSourceClipNode* clip = t->getSourceClip(0);
        ASSERT_NE(nullptr, clip);
        EXPECT_EQ(src->getTrackDesc(clip->getTrackId()), t->getTrackDesc());
      }

    // Rate and timecode of the material package.
    EXPECT_EQ(M::Rational(25, 1), root->getVideoRate());
    EXPECT_EQ(M::Rational(25, 1), desc->getVideoRate());
    ASSERT_NE(nullptr, root->getMaterialTcTrack());
    M::SystemTimecode tc = root->getSystemTimecode();
    EXPECT_EQ(25u, tc.getRoundedTcBase());
    EXPECT_EQ(10u * 3600 * 25, tc.getCounter());
    EXPECT_EQ(10u, tc.hour());
    EXPECT_EQ(0u, tc.minute() + tc.second() + tc.frame());

    // The essence container data names the source package; its streams
    // have an indexer, which the material clips find.
    MxfContentStoreNode* store = root->getContentStore();
    ASSERT_EQ(1u, store->getEsContainerCount());
    MxfEsContainerInfoNode* ecd = store->getEsContainer(0);
    ASSERT_NE(nullptr, ecd->getLinkedPackage());
    ASSERT_NE(nullptr, src->getPackageUmid());
    EXPECT_TRUE(*src->getPackageUmid() == *ecd->getLinkedPackage());
    EXPECT_EQ(store, ecd->getSmdParent());
    ASSERT_NE(nullptr, ecd->getBodySid());
    MxfIndexer* ix = root->getIndexer(ecd->getBodySid());
    ASSERT_NE(nullptr, ix);
    EXPECT_EQ(ecd->getIndexSid(), ix->getIndexSid());
    EXPECT_GT(ecd->getPackageDuration(), 0);
    EXPECT_EQ(desc, root->getDescriptor(ecd->getIndexSid()));
    EXPECT_EQ(desc, root->getDescriptor(*ecd->getLinkedPackage()));
    ASSERT_NE(nullptr, root->getGcLabel(*ecd->getLinkedPackage()));
    EXPECT_EQ(desc->getUL(0x3004u)->getId(), root->getGcLabel(*ecd->getLinkedPackage())->getId());
    MxfSourceClipNode* clip = nullptr;
    for (unsigned i = 0; !clip && mat->getTrackByIndex(i); ++i) clip = mat->getTrackByIndex(i)->getSourceClip(0);
    ASSERT_NE(nullptr, clip);
    EXPECT_EQ(ix, mat->getIndexer(*clip));

    // Every set read is written back as it was read; descriptors of every
    // kind are file descriptors.
    std::string bytes = vxtest::readFile(path);
    unsigned sets = 0;
    for (MxfNode* p = root->getChild(); p; p = p->getSibling())
      for (MxfNode* n = p->getChild(); n; n = n->getSibling()) {
        if (!n->isSmdNode()) continue;
        ++sets;
        EXPECT_FALSE(n->isDirty()) << n->toString().get();
        EXPECT_EQ(bytes.substr(n->getFileOffset(), n->getParts12Size()), encodedSet(*n)) << n->toString().get();
        if (MxfFileDescNode::isDescriptorLabel(n->getId())) {
          EXPECT_NE(nullptr, dynamic_cast<MxfFileDescNode*>(n)) << n->toString().get();
        }
      }
    EXPECT_GE(sets, headerSets);
  }
}
