// The FourCC factory: which class an atom read from a file becomes.
//
// FourCCs whose class is not in the table are kept opaque: small atoms byte
// for byte in memory (QtAtomPreserved), larger ones as their header only
// with the body left in the file (QtAtomUnknown). Either way a rewrite writes
// back what was read.
#include <cstring>

#include "fileio/basicfileio.h"
#include "foundation/messages.h"
#include "quicktime/qtatoms/qtatom.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtatoms/qtheaderatoms.h"
#include "quicktime/qtatoms/qtidname.h"
#include "quicktime/qtdesc/qtdataref.h"
#include "quicktime/qtdesc/qtsampledesc.h"
#include "quicktime/qtframes/qtatomfactory.h"
#include "quicktime/qtframes/qtcompshift.h"
#include "quicktime/qtframes/qtcomptime.h"
#include "quicktime/qtframes/qtsamplesync.h"
#include "quicktime/qtframes/qtuseratoms.h"
#include "quicktime/qtframes/qtuserdataset.h"
#include "quicktime/qttables/qtchunkalloc.h"
#include "quicktime/qttables/qtchunkoff.h"
#include "quicktime/qttables/qteditlist.h"
#include "quicktime/qttables/qtsamplechunk.h"
#include "quicktime/qttables/qtsampledepend.h"
#include "quicktime/qttables/qtsamplesize.h"
#include "quicktime/qttables/qtsampletime.h"
#include "quicktime/qttables/qttrakref.h"

namespace qtatomfactory_detail {

// Turns the header of an atom read from a file into an object of the class that handles its
// FourCC. A table pairs FourCCs with small maker functions; createActualAtom searches it first,
// then tries the user data classes under "udta", and hands what is left to createOpaqueAtom. A
// header that did not decode yields a pad atom, or a null result with a message chosen by the kind
// of damage. Both creating functions reach the atom model through a static object whose
// constructor installs them, so no caller names them directly.
typedef BaseQtAtom* (*Maker)(BaseQtAtom const* parent, QtAtomIdType id);

// The FourCC is matched exactly, and the maker gets it again as its second argument, because some
// makers serve several rows.
struct Row {
  QtAtomIdType id;
  Maker make;
};

// The id is passed on because one class stands for many FourCCs here, such as "trak" and "stbl";
// without it the atom could not tell which it is.
BaseQtAtom* container(BaseQtAtom const* p, QtAtomIdType id) { return new QtAtomHeader(id, p); }
BaseQtAtom* freeSpace(BaseQtAtom const* p, QtAtomIdType) { return new QtAtomFree(p); }
BaseQtAtom* wide(BaseQtAtom const* p, QtAtomIdType) { return new QtAtomWide(p); }
BaseQtAtom* moov(BaseQtAtom const* p, QtAtomIdType) { return new QtAtomMoov(p, qtFourCC("moov")); }
BaseQtAtom* skip(BaseQtAtom const* p, QtAtomIdType) { return new QtAtomSkip(p); }
BaseQtAtom* ftyp(BaseQtAtom const* p, QtAtomIdType) { return new QtAtomFileType(p); }
BaseQtAtom* mvhd(BaseQtAtom const* p, QtAtomIdType) { return new QtAtomMvhd(p, 0); }
BaseQtAtom* tkhd(BaseQtAtom const* p, QtAtomIdType) { return new QtAtomTrakHdr(p); }
BaseQtAtom* mdhd(BaseQtAtom const* p, QtAtomIdType) { return new QtAtomMediaHdr(p); }
BaseQtAtom* hdlr(BaseQtAtom const* p, QtAtomIdType) { return new QtAtomHandler(p, 0, 0); }
BaseQtAtom* vmhd(BaseQtAtom const* p, QtAtomIdType) { return new QtAtomVideoInf(p); }
BaseQtAtom* smhd(BaseQtAtom const* p, QtAtomIdType) { return new QtAtomSoundInf(p); }
BaseQtAtom* gmin(BaseQtAtom const* p, QtAtomIdType) { return new QtAtomBaseInf(p); }
BaseQtAtom* tcmi(BaseQtAtom const* p, QtAtomIdType) { return new QtAtomTimecodeInf(p); }
BaseQtAtom* hmhd(BaseQtAtom const* p, QtAtomIdType) { return new QtAtomHintMediaHdr(p); }
BaseQtAtom* iods(BaseQtAtom const* p, QtAtomIdType) { return new QtAtomObjectDesc(p); }
BaseQtAtom* sean(BaseQtAtom const* p, QtAtomIdType) { return new QtAtomSean(p); }
BaseQtAtom* m12v(BaseQtAtom const* p, QtAtomIdType) { return new QtAtomM12v(p); }
BaseQtAtom* tapt(BaseQtAtom const* p, QtAtomIdType) { return new QtAtomTapt(p); }
// Serves "clef", "prof" and "enof", so the id must reach the object.
BaseQtAtom* aperture(BaseQtAtom const* p, QtAtomIdType id) { return new QtAtomApertDimensions(id, p); }
BaseQtAtom* stsd(BaseQtAtom const* p, QtAtomIdType) { return new QtAtomSampleDesc(p); }
BaseQtAtom* dref(BaseQtAtom const* p, QtAtomIdType) { return new QtAtomDataRefHdr(p); }
BaseQtAtom* alis(BaseQtAtom const* p, QtAtomIdType) { return new QtAtomDataAlias(p); }
BaseQtAtom* rsrc(BaseQtAtom const* p, QtAtomIdType) { return new QtAtomDataResource(p); }
// Media data read from a file: its header comes from the file.
BaseQtAtom* mediaData(BaseQtAtom const* p, QtAtomIdType) { return new QtAtomMdat(p); }
BaseQtAtom* elst(BaseQtAtom const* p, QtAtomIdType) { return new QtAtomEditList(p, 0); }
BaseQtAtom* tref(BaseQtAtom const* p, QtAtomIdType) { return new QtAtomTrakRef(p); }
BaseQtAtom* stts(BaseQtAtom const* p, QtAtomIdType) { return new QtAtomSampleTime(p); }
BaseQtAtom* stsz(BaseQtAtom const* p, QtAtomIdType) { return new QtAtomSampleSize(p); }
BaseQtAtom* stsc(BaseQtAtom const* p, QtAtomIdType) { return new QtAtomSampleChunk(p); }
// "stco" and "co64" share this class, and the id tells the object which of the two it was read as.
BaseQtAtom* chunkOff(BaseQtAtom const* p, QtAtomIdType id) { return new QtAtomSampleChunkOff(p, id); }
BaseQtAtom* sdtp(BaseQtAtom const* p, QtAtomIdType) { return new QtAtomSampleDepend(p); }
// Both sync tables start one-based as "stss"; decoding sets the FourCC read.
BaseQtAtom* sync(BaseQtAtom const* p, QtAtomIdType) { return new QtAtomSampleSync(p, true, qtFourCC("stss")); }
BaseQtAtom* ctts(BaseQtAtom const* p, QtAtomIdType) { return new QtAtomCompTime(p); }
BaseQtAtom* cslg(BaseQtAtom const* p, QtAtomIdType) { return new QtAtomCompShift(p); }

// The classes of the sample tables, edit lists, track references, sample
// descriptions and data references join this table with their code; until
// then their atoms are kept opaque and written back unchanged.
Row const table[] = {
    {qtFourCC("dinf"), container}, {qtFourCC("edts"), container}, {qtFourCC("gmhd"), container},
    {qtFourCC("mdia"), container}, {qtFourCC("minf"), container}, {qtFourCC("stbl"), container},
    {qtFourCC("tmcd"), container}, {qtFourCC("trak"), container}, {qtFourCC("udta"), container},
    {qtFourCC("free"), freeSpace},     {qtFourCC("wide"), wide},      {qtFourCC("moov"), moov},
    {qtFourCC("skip"), skip},      {qtFourCC("mdat"), mediaData}, {qtFourCC("ftyp"), ftyp},
    {qtFourCC("mvhd"), mvhd},      {qtFourCC("tkhd"), tkhd},      {qtFourCC("mdhd"), mdhd},
    {qtFourCC("hdlr"), hdlr},      {qtFourCC("vmhd"), vmhd},      {qtFourCC("smhd"), smhd},
    {qtFourCC("gmin"), gmin},      {qtFourCC("tcmi"), tcmi},      {qtFourCC("hmhd"), hmhd},
    {qtFourCC("iods"), iods},      {qtFourCC("sean"), sean},      {qtFourCC("m12v"), m12v},
    {qtFourCC("tapt"), tapt},      {qtFourCC("clef"), aperture},  {qtFourCC("prof"), aperture},
    {qtFourCC("enof"), aperture},
    {qtFourCC("stsd"), stsd},      {qtFourCC("dref"), dref},      {qtFourCC("alis"), alis},
    {qtFourCC("rsrc"), rsrc},
    {qtFourCC("elst"), elst},      {qtFourCC("tref"), tref},      {qtFourCC("stts"), stts},
    {qtFourCC("stsz"), stsz},      {qtFourCC("stsc"), stsc},      {qtFourCC("stco"), chunkOff},
    {qtFourCC("co64"), chunkOff},  {qtFourCC("sdtp"), sdtp},
    {qtFourCC("stss"), sync},      {qtFourCC("stps"), sync},      {qtFourCC("ctts"), ctts},
    {qtFourCC("cslg"), cslg},
};

// Scans the rows in order and takes the first match, so a second row with the same FourCC would
// have no effect. Null means that the FourCC has no class here, which createActualAtom uses to go
// on to its other cases.
Maker lookup(QtAtomIdType id) {
  for (Row const& r : table)
    if (r.id == id) return r.make;
  return nullptr;
}

// In bytes, compared with the whole atom size and inclusive: an atom of 1024 bytes is kept in
// memory, one of 1025 bytes as its header only.
unsigned long long const preservedLimit = 1024;

BaseQtAtom* createOpaqueAtom(BaseQtAtom const& h, BaseQtAtom const* parent) {
  BaseQtAtom* atom;
  // The debug bit overrides the limit, so with it set an atom of whatever size is kept byte for
  // byte.
  if (h.getSize() <= preservedLimit || quicktimeDbg.on(qtDbgAllSizes))
    atom = new QtAtomPreserved(parent, h.getId());
  else
    atom = new QtAtomUnknown(parent, h.getId(), h.getSize());
  // The new object takes its place in the file from the header that was read: total size, offset
  // and, below, the header's own length, which differs between atoms with 32-bit and 64-bit sizes.
  atom->setSizeAndOffset(QtTreeSize(true, h.getSize(), h.getFileOffset()));
  atom->setHeaderSize(h.getHeaderSize());
  return atom;
}

// Takes a header h, whose body is still to be read, and returns a new atom under parent, or null
// when nothing is to be created. Parent may be null; it then counts as neither "udta" nor the
// root, and the messages show an empty atom path.
BaseQtAtom* createActualAtom(BaseQtAtom const& h, BaseQtAtom const* parent) {
  QtAtomRoot const* root = parent ? parent->findRoot() : nullptr;
  // Used for messages and for the file name test below. It stays null when there is no parent, no
  // root, no open file or no path, so each later use has to allow for that.
  char const* path = root && root->file() ? root->file()->getPath() : nullptr;
  bool underUdta = parent && parent->getId() == qtFourCC("udta");
  if (h.isDecoded()) {
    BaseQtAtom* atom = nullptr;
    // The table comes before the user data classes: a "free" atom inside "udta" becomes a plain
    // free space atom, not a user atom.
    if (Maker make = lookup(h.getId())) {
      atom = make(parent, h.getId());
    } else if (underUdta) {
      atom = QtUserDataSet::createUserAtom(parent, h.getId());
    } else if (h.getId() == qtFourCC("hxxx") || h.getId() == qtFourCC("iyyy")) {
      // The debug bit decides only whether the message appears; atoms with these two FourCCs are
      // refused either way.
      if (quicktimeDbg.on(qtDbgAtomErrors)) {
        AutoPtr<char> where = parent ? parent->getAtomPath() : AutoPtr<char>(BaseQtAtom::copyString(""));
        errorMsg("%s: found atom %s.%s, %lld@%lld (is this a DV frame?)\n", path ? path : "?", where.get(),
                 QtIdName(h.getId()).render(), h.getSize(), h.getFileOffset());
      }
      return nullptr;
    } else {
      // Returns at once because createOpaqueAtom has already set size, offset and header size.
      return createOpaqueAtom(h, parent);
    }
    // The makers pass neither size nor offset, so both are taken from the header here for table
    // atoms and user atoms alike.
    atom->setSizeAndOffset(QtTreeSize(true, h.getSize(), h.getFileOffset()));
    atom->setHeaderSize(h.getHeaderSize());
    return atom;
  }
  // A QuickTime user data list may end in a 32-bit zero, so a zero FourCC there is a pad and not
  // damage. This test has to come before the one for zeros below, which would drop it.
  if (h.getId() == 0 && underUdta) return new QtAtomPad(parent);
  char const* file = path ? path : "?file";
  AutoPtr<char> where = parent ? parent->getAtomPath() : AutoPtr<char>(BaseQtAtom::copyString(""));
  // The last path component: "/a/._b.mov" gives "._b.mov". A path without a slash is used whole,
  // and a missing path leaves name null, which the test below checks before comparing.
  char const* name = path ? strrchr(path, '/') : nullptr;
  name = name ? name + 1 : path;
  if (h.getId() == 0 && h.getSize() == 0) {
    if (quicktimeDbg.on(qtDbgAtomErrors))
      debugMsg("%s: zeros in atom %s at offset %lld\n", file, where.get(), h.getFileOffset());
  } else if (name && strncmp(name, "._", 2) == 0 && h.getFileOffset() == 0) {
    if (quicktimeDbg.on(qtDbgAtomErrors)) debugMsg("%s looks like an apple resource fork\n", file);
  } else {
    BaseQtAtom const* last = parent ? parent->getLastChild() : nullptr;
    // True for an invalid atom directly under the root that follows some other atom than "mdat".
    // It is then reported even without the debug bit; after an "mdat", or as the first atom, it is
    // reported only with the bit.
    bool atTop = parent && parent->getId() == qtFourCC("Root") && last && last->getId() != qtFourCC("mdat");
    if (atTop || quicktimeDbg.on(qtDbgAtomErrors))
      infoMsg("%s: invalid atom %s.%s, %lld@%lld\n", file, where.get(), QtIdName(h.getId()).render(), h.getSize(),
              h.getFileOffset());
  }
  return nullptr;
}

// The factory of the atom model below, installed as this file loads.
BaseQtAtom::Factory const factory = {createActualAtom, createOpaqueAtom};

// The constructor runs during static initialization. The table and factory stand above this object
// in the same file and are therefore ready by then, and factory has static storage, so its address
// stays valid after installation.
struct FactoryInstall {
  FactoryInstall() { BaseQtAtom::installFactory(&factory); }
} const factoryInstall;

}  // namespace qtatomfactory_detail

// The body is empty because the reference alone does the work: it makes the linker take this
// object file from a static library, and factoryInstall comes with it.
void forceLinkQtAtomFactory() {}
