// The QuickTime atom tree: the bytes as a movie file read into a tree by
// the FourCC factory; whatever tree comes back is laid out again, shown and
// encoded atom by atom, as a rewrite would.
#include <cstddef>
#include <cstdint>

#include "fileio/fsfileio.h"
#include "fuzzmedia.h"
#include "quicktime/qtatoms/qtatomio.h"
#include "quicktime/qtatoms/qtatomroot.h"

namespace {

void encodeAll(BaseQtAtom const* top) {
  for (BaseQtAtom const* a = top->getChild(); a; a = a->getSibling()) {
    QtAtomBuffer buf;
    if (buf.allowFor(a->getEncodeSize(), false, a)) a->encode(buf);
    encodeAll(a);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  vxfuzz::quietLibrary();
  if (size > 1 << 20) return 0;
  vxfuzz::InputFile input(data, size, "mov");
  if (!input.ok()) return 0;
  AutoRefPtr<BasicFileIO> fp(new FsFileIO("fuzz", input.path().c_str(), BasicIOTypes::ro));
  QtAtomIO io(fp);
  QtAtomRoot* root = io.readTree();
  if (io.buffer().bufferSize() > QtAtomBuffer::totalLimit) __builtin_trap();
  if (root) {
    root->recalcOffset(QtTreeSize(false, 0, 0));
    QtAtomIO::showTree(root);
    encodeAll(root);
    delete root;
  }
  return 0;
}
