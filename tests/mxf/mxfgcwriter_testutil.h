// Helpers of the container writer tests: a look at a writer's window, the
// offset events a writer sends, and a stream being recorded into a body
// partition of a new file (no file behind it) with a writer whose events a
// test captures itself.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "foundation/bridge.h"
#include "mxf/index/container.h"
#include "mxf/index/mxfgcwindow.h"
#include "mxf/index/mxfgcwriter.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"

struct MxfGcWriterTestAccess {
  static MxfGcWriterNode::GcWindow& window(MxfGcWriterNode& gc) { return *gc.window_; }
  static unsigned long long capacity(MxfGcWriterNode const& gc) { return gc.capacity_; }
};

namespace mxfgcwritertest {

using M = MxfTypes;

// The offset events of a writer, in the order sent; each answered with
// answer.
struct GcEvents {
  bool on(M::GcOffsetEvent const& ev) {
    events.push_back(ev);
    return answer;
  }
  std::vector<M::GcOffsetEvent> events;
  bool answer = true;
  BridgeAnchor<GcEvents, M::GcOffsetEvent const&, bool> anchor{*this, &GcEvents::on};
};

// One element of the stream: its id, the label of its node, its value
// size, its padded size, whether a filler follows it, and its affinity.
struct StreamElem {
  M::ElemId id;
  M::KnownLabel label;
  unsigned size;
  unsigned padSize;
  bool pad;
  M::CbeAffinity affinity;
};

// A stream of a file being written: a header and a body partition, the
// stream's indexer (locked while the stream lives) with its elements in
// the item order given, and the stream's first writer, whose events go to
// events instead of the indexer.
struct Stream {
  Stream(std::vector<StreamElem> const& elems, M::ItemOrder const& order)
      : root(AutoRefPtr<BasicFileIO>(), nullptr, true) {
    header = new MxfHeaderPartNode(root);
    body = new MxfBodyPartNode(header);
    ix = root.addLockedEncodeIndexer(true);
    ix->setItemOrder(order);
    for (StreamElem const& e : elems) {
      M::ElemInfoInit init(e.id, nullptr);
      init.label = e.label;
      init.size = e.size;
      init.padSize = e.padSize;
      init.pad = e.pad;
      init.affinity = e.affinity;
      EXPECT_TRUE(ix->addElem(init, false));
    }
    gc = new MxfGcWriterNode(*body, *ix, nullptr);
    gc->setCb(&events.anchor);
  }
  ~Stream() { ix->getLok().unlock(); }
  Stream(Stream const&) = delete;
  Stream& operator=(Stream const&) = delete;

  // One element of edit unit eu through the writer; the answer, with the
  // request's result in last.
  unsigned add(M::ElemId const& id, unsigned long long eu, int size) {
    SizeAndOffReq req(MediaAgent(), id, eu, 1, size, 0, 0, false);
    unsigned pos = 0;
    EXPECT_NE(nullptr, ix->getElemInfo(id, pos));
    req.result.elemIndex = pos;
    unsigned answer = gc->addFrameWrapElem(ix->getElemInfoVec(), req);
    last = req.result;
    return answer;
  }
  // count edit units of size bytes of a clip-wrapped stream from eu.
  bool append(M::ElemId const& id, unsigned long long eu, unsigned count, int size) {
    SizeAndOffReq req(MediaAgent(), id, eu, count, size, 0, 0, false);
    bool ok = gc->addClipWrapSamples(req);
    last = req.result;
    return ok;
  }
  MxfGcWriterNode::GcWindow& window() { return MxfGcWriterTestAccess::window(*gc); }

  GcEvents events;
  MxfRootNode root;
  MxfPartPackNode* header;
  MxfPartPackNode* body;
  MxfIndexer* ix;
  MxfGcWriterNode* gc;
  SizeAndOff last;
};

}  // namespace mxfgcwritertest
