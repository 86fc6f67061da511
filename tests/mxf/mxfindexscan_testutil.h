// Helpers of the indexer's essence scan tests: essence of numbered edit
// units laid out in fixed slots, a file that counts its reads, an indexer
// over it with a three-element table whose system element names its edit
// unit, and media agents that answer the scan's reports.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fileio/memfile_testutil.h"
#include "mxf/index/container.h"
#include "mxf/tree/mxfio.h"
#include "mxf/index/mxfscanveto.h"
#include "mxf/tree/smpte377root.h"
#include "mxfnode_testutil.h"
#include "mxfscan_testutil.h"
#include "vxtest.h"

namespace mxfindexscantest {

using M = MxfTypes;
using mxfnodetest::be;

// Every edit unit fills one slot: a system item (its value starts with the
// edit unit's number), a picture and a sound element. Slot 0 is a fill, so
// that slot k begins at file offset k x kSlot.
constexpr unsigned kSlot = 2000;
constexpr unsigned kSysValue = 80;
constexpr unsigned kPicValue = 1760;
constexpr unsigned kSndValue = 100;
// The picture element's value begins this far into its slot.
constexpr unsigned kPicAt = 20 + kSysValue + 20;
constexpr unsigned kSndAt = kPicAt + kPicValue + 20;

// A file of slots, then whatever a test appends.
struct Slots {
  mxfnodetest::Builder b;

  Slots() { b.item(mxfnodetest::kFillKey, std::string(kSlot - 20, 'f')); }
  // One edit unit carrying number n in the next slot; its slot's offset.
  unsigned long long eu(unsigned long long n) {
    unsigned long long at = b.bytes.size();
    b.item(mxfscantest::kSysKey, be(n, 8) + std::string(kSysValue - 8, 's'));
    b.item(mxfscantest::kPicKey, std::string(kPicValue, 'a'));
    b.item(mxfscantest::kSndKey, std::string(kSndValue, 'b'));
    return at;
  }
  // Edit units numbered first, first + 1, ... in the next count slots.
  void run(unsigned long long first, unsigned count) {
    for (unsigned i = 0; i < count; ++i) eu(first + i);
  }
  unsigned long long size() const { return b.bytes.size(); }
};

// A file in memory whose I/O counters count every read it is asked for as
// one operating-system read.
class CountingFile : public memfile::MemFileIO {
public:
  explicit CountingFile(std::string const& bytes) : memfile::MemFileIO("scan.mxf", ro, bytes) {}
  IoOpSummary getIoOpSummary() const override {
    IoOpSummary s;
    s.os.reads = static_cast<uint32_t>(readLog().size());
    return s;
  }
};

// Reads the edit unit's number from the first 8 bytes of the system
// element's value and answers it as the edit unit and its timecode, with
// the flags of a predicted frame.
struct NumberParser {
  M::ParsedValues parse(M::ElemParse& p) {
    if (p.bytes < 8) return M::parsedNothing;
    unsigned long long n = 0;
    for (unsigned i = 0; i < 8; ++i) n = n << 8 | p.buf->ptrBegin()[i];
    p.eu = n;
    p.timecode = M::S12MTimecode(n, 25, false);
    p.flags = M::IndexEntryFlags(0x22);
    return M::ParsedValues(M::parsedTimecode | M::parsedEditUnit | M::parsedFlags);
  }
};

// An indexer of a file being read, over bytes, with the slots' element
// table, the number parser, and an edit-unit size estimate of euSize
// (primed with so many samples that what later scans add moves it by less
// than a byte per edit unit). External essence: it has no containers until
// a test adds one.
struct Scanner {
  NumberParser parser;
  BridgeAnchor<NumberParser, M::ElemParse&, M::ParsedValues> hook{parser, &NumberParser::parse};
  CountingFile* file;
  MxfRootNode root;
  MxfIndexer ix;
  VexmarPosix::ScopeLock<MxfIndexer::Lock> hold;

  explicit Scanner(std::string const& bytes, unsigned euSize = kSlot)
      : file(new CountingFile(bytes)), root(AutoRefPtr<BasicFileIO>(file), nullptr, false),
        ix(root, root.getStreamRegistry().registerStream(1), nullptr), hold(ix.getLok()) {
    M::ElemInfoXtraVec& elems = ix.getElemInfoVec();
    elems.append(M::ElemInfoXtra(M::ElemInfo(mxfscantest::idOf(mxfscantest::kSysKey), 0, kSysValue)));
    elems.append(M::ElemInfoXtra(M::ElemInfo(mxfscantest::idOf(mxfscantest::kPicKey), kPicAt - 20, kPicValue)));
    elems.append(M::ElemInfoXtra(M::ElemInfo(mxfscantest::idOf(mxfscantest::kSndKey), kSndAt - 20, kSndValue)));
    ix.setParser(elems[0].id, &hook);
    for (unsigned i = 0; i < 10000 && euSize; ++i) ix.addScannedEuSize(euSize);
  }
  M::ElemId const& picture() { return ix.getElemInfoVec()[1].id; }
  // Tells the cache of agent that edit unit eu lies in the slot at offset
  // (its last element, whose end is where the next edit unit begins).
  void cache(MediaAgent agent, unsigned long long eu, unsigned long long slot) {
    ix.getCache(true)->add(agent, SizeAndOff(eu, 1, 2, kSndValue, slot + kSndAt, 0x22));
  }
  bool cached(MediaAgent agent, unsigned long long eu) {
    SizeAndOff s(eu, 1, 2, 0, 0, 0);
    return ix.getCache(true)->find(agent, s);
  }
};

// A media agent that answers every report of a scan with a fixed number
// and keeps the counts it was told.
class AnsweringAgent : public IGenericProperties<MediaAgentPropId>, public MediaAgentAnswer {
public:
  explicit AnsweringAgent(unsigned answer) : answer_(answer) {}
  GenericProperty<MediaAgentPropId> getProperty(MediaAgentPropId) const override {
    return GenericProperty<MediaAgentPropId>();
  }
  bool setProperty(GenericProperty<MediaAgentPropId> const&) override { return false; }
  unsigned answerProperty(GenericProperty<MediaAgentPropId> const& p) override {
    if (p.propId() == static_cast<MediaAgentPropId>(MxfScanVeto::kReadOpsProp)) reports.push_back(p.uintValue());
    return answer_;
  }
  std::vector<unsigned> reports;

private:
  unsigned answer_;
};

// An agent with the property interface alone: it is told, and its yes or
// no cannot stop a scan.
class PlainAgent : public IGenericProperties<MediaAgentPropId> {
public:
  GenericProperty<MediaAgentPropId> getProperty(MediaAgentPropId) const override {
    return GenericProperty<MediaAgentPropId>();
  }
  bool setProperty(GenericProperty<MediaAgentPropId> const& p) override {
    if (p.propId() == static_cast<MediaAgentPropId>(MxfScanVeto::kReadOpsProp)) reports.push_back(p.uintValue());
    return true;
  }
  std::vector<unsigned> reports;
};

// How often a scan read an edit unit at a known place: the walk's
// "  scan eu%lld@%lld" entries of a trace.
inline size_t walkSteps(std::string const& trace) { return vxtest::countOf(trace, "  scan eu"); }

}  // namespace mxfindexscantest
