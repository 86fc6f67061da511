// Helpers of the essence scan tests: element keys and their ids, element
// lists, probes decoded from file bytes, a container node placed at an
// element of a tree, and ffmpeg's files with their footer index turned
// into a fill item.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "mxf/index/container.h"
#include "mxf/tree/mxfio.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"
#include "mxfnode_testutil.h"
#include "vxtest.h"

namespace mxfscantest {

using M = MxfTypes;

// Element keys: a CP system metadata pack, an MPEG picture and a PCM sound
// element as ffmpeg writes them, and a data element.
inline std::string const kSysKey = mxfnodetest::key("06.0e.2b.34.02.05.01.01.0d.01.03.01.04.01.01.00");
inline std::string const kPicKey = mxfnodetest::kPictureKey;
inline std::string const kSndKey = mxfnodetest::key("06.0e.2b.34.01.02.01.01.0d.01.03.01.16.01.03.00");
inline std::string const kDataKey = mxfnodetest::key("06.0e.2b.34.01.02.01.01.0d.01.03.01.17.01.01.00");
inline std::string const kIndexKey = mxfnodetest::key("06.0e.2b.34.02.53.01.01.0d.01.02.01.01.10.01.00");

// The element id of a key (its last four octets).
inline M::ElemId idOf(std::string const& key) {
  M::ElemId id;
  for (unsigned i = 0; i < 4; ++i) id.octets[i] = static_cast<uint8_t>(key[12 + i]);
  return id;
}

// An element list: each key, and whether a fill follows it.
inline void addElem(M::ElemInfoXtraVec& v, std::string const& key, bool pad) {
  M::ElemInfo info(idOf(key), 0, 0);
  info.setPad(pad);
  v.append(M::ElemInfoXtra(info));
}

// The probe of the item at offset in bytes.
inline void probeAt(MxfNode& probe, std::string const& bytes, unsigned long long offset) {
  KlvBuffer b;
  b.reset(KlvBuffer::emptyData, offset);
  unsigned n = static_cast<unsigned>(std::min<unsigned long long>(64, bytes.size() - offset));
  ASSERT_TRUE(b.allowFor(n));
  b.append(bytes.data() + offset, n);
  ASSERT_TRUE(probe.decode(b)) << "@" << offset;
}

// A container node under the partition that holds offset, starting with
// the element there; owned by that partition.
inline MxfGcReaderNode* containerAt(MxfRootNode& root, std::string const& bytes, unsigned long long offset) {
  MxfPartPackNode* part = nullptr;
  for (MxfNode* c = root.getChild(); c; c = c->getSibling())
    if (auto* p = dynamic_cast<MxfPartPackNode*>(c))
      if (p->getFileOffset() < offset) part = p;
  EXPECT_NE(nullptr, part) << "no partition before " << offset;
  if (!part) return nullptr;
  MxfNode probe;
  probeAt(probe, bytes, offset);
  return new MxfGcReaderNode(part, probe);
}

// The offsets of the items of bytes from start, as a plain walk of keys
// and lengths sees them.
inline std::vector<unsigned long long> walk(std::string const& bytes, unsigned long long start = 0) {
  std::vector<unsigned long long> at;
  for (unsigned long long o = start; o + 17 <= bytes.size();) {
    at.push_back(o);
    unsigned char b = static_cast<unsigned char>(bytes[o + 16]);
    unsigned long long n = b, head = 17;
    if (b >= 0x80) {
      n = 0;
      for (unsigned i = 0; i < (b & 0x7Fu); ++i) n = n << 8 | static_cast<unsigned char>(bytes[o + 17 + i]);
      head += b & 0x7Fu;
    }
    o += head + n;
  }
  return at;
}

// The bytes of an ffmpeg file (mxfnodetest::ffmpegFile) with the key of its
// index table segments turned into the fill key, written once per run;
// "" when ffmpeg could not make the file.
inline std::string unindexedFile(char const* name) {
  static vxtest::TempDir dir;
  static std::map<std::string, std::string> made;
  auto it = made.find(name);
  if (it != made.end()) return it->second;
  std::string path;
  std::string from = mxfnodetest::ffmpegFile(name);
  if (!from.empty()) {
    std::string bytes = vxtest::readFile(from);
    for (unsigned long long o : walk(bytes))
      if (bytes.compare(o, 16, kIndexKey) == 0) bytes.replace(o, 16, mxfnodetest::kFillKey);
    path = dir / name;
    vxtest::writeFile(path, bytes);
  }
  made[name] = path;
  return path;
}

}  // namespace mxfscantest
