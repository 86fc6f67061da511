// Helpers of the lookup tests: a file whose index table segments the
// reader parses and whose essence bytes lie where no partition's essence
// is parsed (the value of a filler in the header partition), an indexer
// over it with containers placed by hand at those bytes, and access to the
// indexer state that wiring and scanning fill in.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mxf/index/container.h"
#include "mxf/tree/mxfio.h"
#include "mxf/tree/smpte377index.h"
#include "mxf/tree/smpte377root.h"
#include "mxfindex_testutil.h"
#include "mxfnode_testutil.h"

// The indexer's private state, as wiring (delta summaries, locator path)
// and scanning (the scan reader) set it up.
struct MxfIndexerTestAccess {
  static FixedMinVector<MxfIndexer::DeltaSummary, 20u>& deltas(MxfIndexer& ix) { return ix.deltaSummaries_; }
  static void setLocatorPath(MxfIndexer& ix, char const* path) {
    ix.locatorPath_ = path ? FormatStr("%s", path).releaseString() : AutoPtr<char>();
  }
  static void setScanIo(MxfIndexer& ix, MxfIo* io) { ix.scanIo_ = io; }
  static MxfTypes::PosRange essenceLookahead(MxfIndexer& ix, SizeAndOffReq const& req, unsigned estimate) {
    return ix.getVbeEssenceLookaheadWith(req, estimate);
  }
};

namespace mxflookuptest {

using M = MxfTypes;
using mxfnodetest::be;
using mxfnodetest::ber;

// The key of an essence element with id's octets.
inline std::string elemKey(M::ElemId const& id) {
  std::string k = mxfnodetest::key("06.0e.2b.34.01.02.01.01.0d.01.03.01");
  for (unsigned char o : id.octets) k += static_cast<char>(o);
  return k;
}

// An element of n value bytes with a 4-byte length.
inline std::string klv(M::ElemId const& id, unsigned n, char fill = 'e') {
  return elemKey(id) + ber(n, 4) + std::string(n, fill);
}

// A filler item of n bytes in all.
inline std::string fill(unsigned n) { return mxfnodetest::kFillKey + ber(n - 20, 4) + std::string(n - 20, '\0'); }

// A file: a header partition (primer pack, material package, then a filler
// whose value is the essence), body partitions of one segment each, a
// footer and a random index pack; read back.
struct LookupFile {
  LookupFile(std::vector<mxfindextest::Segment> const& segments, std::string const& essence,
             std::string const& moviePath = "lookup.mxf") {
    mxfnodetest::Builder f;
    f.partition(mxfnodetest::kHeaderKey);
    f.item(mxfnodetest::kPrimerKey, mxfindextest::primerValue());
    f.item(mxfnodetest::key("06.0e.2b.34.02.53.01.01.0d.01.01.01.01.01.36.00"),
           mxfindextest::item(0x3C0A, mxfindextest::packageInstance()));
    essenceAt = f.item(mxfnodetest::kFillKey, essence) + 20;
    for (mxfindextest::Segment const& s : segments) {
      mxfnodetest::Pack p;
      p.indexSid = s.indexSid;
      f.partition(mxfnodetest::kBodyKey, p);
      segmentAt.push_back(f.item(mxfindextest::kIndexKey, s.value()));
    }
    f.partition(mxfnodetest::kFooterKey);
    f.rip();
    bytes = f.bytes;
    MxfIo io(mxfnodetest::memFile(bytes, moviePath), MediaAgent());
    root = io.readTree(false);
    if (!root.get()) return;
    M::StreamRegistry& streams = root->getStreamRegistry();
    ix = root->addDecodeIndexer(streams.registerStream(2), streams.registerStream(1));
  }

  // A container at fileOffset holding the stream bytes from streamOffset
  // on; its length is certain unless length is all ones.
  MxfPagingInfo* addGc(unsigned long long fileOffset, unsigned long long streamOffset, unsigned long long length) {
    // A read container stays where it was read: its probe is placed.
    MxfNode probe;
    probe.setOffset(fileOffset);
    gcs.emplace_back(new MxfGcReaderNode(nullptr, probe));
    MxfGcReaderNode* gc = gcs.back().get();
    ix->add(*gc);
    MxfPagingInfo* page = gc->getPageInfo();
    if (!page) return nullptr;
    page->setStreamOffset(streamOffset);
    if (length != ~0ull) page->setStreamLength(length, M::certain, M::callerNode);
    return page;
  }

  // An element of the table with a node of that label.
  M::ElemInfoXtra& addElem(M::ElemId const& id, unsigned offset, unsigned size, M::KnownLabel label) {
    M::ElemInfoXtra& e = ix->getElemInfoVec().append(M::ElemInfoXtra(M::ElemInfo(id, offset, size)));
    if (label == M::cpSysMetaPack) e.node = new MxfCpSysMetadataPack(id);
    else if (label != M::keyUnknown) e.node = new MxfContentElemNode(label, id);
    if (e.node.get()) e.node->setEssenceLength(size);
    return e;
  }

  // Element k lies in slice at offset from the slice's start.
  void setDelta(unsigned k, unsigned slice, unsigned offset) {
    auto& d = MxfIndexerTestAccess::deltas(*ix);
    if (d.size() <= k) d.resize(k + 1);
    d[k].set(k, slice, offset == 0, offset);
    ix->getElemInfoVec()[k].indexed = true;
  }

  std::string bytes;
  unsigned long long essenceAt = 0;
  std::vector<unsigned long long> segmentAt;
  AutoPtr<MxfRootNode> root;
  MxfIndexer* ix = nullptr;
  // Die before the root, leaving their pages to the lists.
  std::vector<std::unique_ptr<MxfGcReaderNode>> gcs;
};

// The 77-octet system pack of edit unit eu, with its user timecode
// 10:00:00:eu at 25 Hz.
inline std::string systemPackOf(M::ElemId const& id, unsigned eu) {
  MxfCpSysMetadataPack pack(id);
  pack.setRate(M::Rational(25, 1));
  pack.setUserTimecode(M::S12MTimecode(10, 0, 0, eu, 25, false, 0, false));
  KlvBuffer* b = pack.encodeInternal(eu, 77);
  return b ? std::string(reinterpret_cast<char const*>(b->ptrBegin()), b->nOccupied()) : std::string();
}

}  // namespace mxflookuptest
