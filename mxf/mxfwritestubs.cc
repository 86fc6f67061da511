// Placeholder bodies of the write side, grouped by the source file that
// will hold each group. A group leaves this file when its own file lands;
// until then each refuses or does nothing.
#include "mxf/mxfgcwriter.h"
#include "mxf/mxfindexer.h"
#include "mxf/smpte377index.h"
#include "mxf/smpte377partpack.h"

// ==== index building ====

bool MxfIndexer::addSamplesLokdCbe(SizeAndOffReq&) { return false; }
bool MxfIndexer::addSamplesLokdVbe(SizeAndOffReq&) { return false; }
bool MxfIndexer::gcOffsetCb(GcOffsetEvent const&) { return false; }
bool MxfIndexer::updateCbeIndexLokd(GcOffsetEvent const&) { return false; }
bool MxfIndexer::updateVbeIndexLokd(GcOffsetEvent const&) { return false; }
bool MxfIndexer::initInternalIndex() { return false; }
bool MxfIndexer::initExternalIndex(MxfTimeTrackNode*, unsigned long long) { return false; }
bool MxfIndexer::createDeltaAry(MxfIndexTableNode*) { return false; }
bool MxfIndexer::frameWrapCb(GcOffsetEvent const&) { return false; }
MxfTypes::IndexEntry* MxfIndexer::getEncodeIndexEntryLokd(MediaAgent, long long, bool) { return nullptr; }
void MxfTypes::Temporal::updateLokdUsing(MediaAgent, unsigned long long, IndexEntry&, MxfIndexer&) {}
