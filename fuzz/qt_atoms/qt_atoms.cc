// The QuickTime atom tree: the bytes as a movie file read into a tree by
// the FourCC factory; whatever tree comes back is laid out again, shown and
// encoded atom by atom, as a rewrite would, and every track's samples are
// placed through its sample tables and its edits turned into media spans,
// as a reader would, with its key frames and frame types looked up.
#include <cstddef>
#include <cstdint>

#include "bufferio/fsfileio.h"
#include "fuzzmedia.h"
#include "quicktime/qtatoms/qtatomio.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtframes/qtcomptime.h"
#include "quicktime/qtframes/qtframepaths.h"
#include "quicktime/qtframes/qtsamplesync.h"
#include "quicktime/qtframes/qtsampletable.h"
#include "quicktime/qttables/qtchunkoff.h"
#include "quicktime/qttables/qteditlist.h"
#include "quicktime/qttables/qtsamplechunk.h"
#include "quicktime/qttables/qtsamplesize.h"
#include "quicktime/qttables/qtsampletime.h"
#include "quicktime/qttables/qttablepaths.h"

namespace {

void encodeAll(BaseQtAtom const* top) {
  for (BaseQtAtom const* a = top->getChild(); a; a = a->getSibling()) {
    QtAtomBuffer buf;
    if (buf.allowFor(a->getEncodeSize(), false, a)) a->encode(buf);
    encodeAll(a);
  }
}

// The first samples of each track, placed as a reader places them.
void walkTracks(QtAtomRoot const& root) {
  for (unsigned t = 0; t < 8; ++t) {
    BaseQtAtom const* trak = QtAtomIO::findTrackAtom(root, t);
    if (!trak) break;
    BaseQtAtom const* mdia = QtAtomIO::findMedia(*trak);
    if (BaseQtAtom const* edts = QtAtomIO::findEditTs(*trak))
      if (QtAtomEditList const* elst = QtTablePaths::findEditList(*edts)) {
        elst->calcMedia(true);
        elst->physicalToVirtualSample(3);
        elst->getSpan(5, 10);
      }
    if (!mdia) continue;
    QtSampleTable table(dynamic_cast<QtAtomHeader const*>(mdia));
    (void)table.valid();
    if (QtAtomSampleSync const* stss = QtFramePaths::findSampleSync(*mdia))
      for (unsigned long long f : {0ull, 1ull, 7ull, 300ull, 299ull, 100000ull}) (void)stss->isKey(f, nullptr);
    if (QtAtomCompTime const* ctts = QtFramePaths::findCompTime(*mdia))
      for (unsigned n : {0u, 1u, 2u, 255u, 256u, 600u, 5000u, 3u}) (void)ctts->getSample(n, nullptr);
    QtAtomSampleTime const* stts = QtTablePaths::findSampleTime(*mdia);
    QtAtomSampleSize const* stsz = QtTablePaths::findSampleSize(*mdia);
    QtAtomSampleChunk const* stsc = QtTablePaths::findSampleChunk(*mdia);
    QtAtomSampleChunkOff const* co = QtTablePaths::findChunkOff(*mdia);
    if (stts) stts->getSpan(0, stts->getSample(100000));
    if (!stsz || !stsc || !co) continue;
    stsc->getNumChunks(0);
    QtChunkSet set;
    unsigned n = stsz->getNumEntries() < 2000 ? stsz->getNumEntries() : 2000;
    for (unsigned s = 0; s < n; ++s) {
      if (!stsc->getChunkSet(s, set)) break;
      QtChunkSet::Chunk c = set.getChunk(s);
      co->getChunkOffset(c.chunk, nullptr);
      stsz->getSampleSize(static_cast<unsigned>(c.firstSample), static_cast<unsigned>(s - c.firstSample) + 1, nullptr);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  vxfuzz::InputScope scope;
  if (size > 1 << 20) return 0;
  vxfuzz::MemoryFile input(data, size, "mov");
  AutoRefPtr<BasicFileIO> fp(new FsFileIO("fuzz", input.path().c_str(), BasicIOTypes::ro));
  QtAtomIO io(fp);
  QtAtomRoot* root = io.readTree();
  if (io.buffer().bufferSize() > QtAtomBuffer::tableLimit) __builtin_trap();
  if (root) {
    root->recalcOffset(QtTreeSize(false, 0, 0));
    QtAtomIO::showTree(root);
    encodeAll(root);
    walkTracks(*root);
    delete root;
  }
  return 0;
}
