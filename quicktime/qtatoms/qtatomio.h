// Reading a QuickTime file into an atom tree and writing the changed parts
// of a tree back.
//
// Reading walks the file atom by atom, lets the FourCC factory choose each
// atom's class and descends into containers; bodies that do not matter
// (media data, free space, large opaque atoms) are never read. Writing walks
// the tree in file order and rewrites only dirty atoms and those that follow
// them in the same run, leaving everything else on disk untouched.
#pragma once

#include <functional>
#include <string>

#include "foundation/autorefptr.h"
#include "quicktime/qtatoms/qtatom.h"
#include "quicktime/qtatoms/qtatombuffer.h"

class BasicFileIO;
class QtAtomRoot;
class QtAtomMoov;
class QtAtomSkip;
class QtAtomMvhd;
class QtAtomTrakHdr;
class QtAtomMediaHdr;
class QtAtomHandler;
class QtAtomHintMediaHdr;

class QtAtomIO {
public:
  explicit QtAtomIO(AutoRefPtr<BasicFileIO> file);
  ~QtAtomIO();
  QtAtomIO(QtAtomIO const&) = delete;
  QtAtomIO& operator=(QtAtomIO const&) = delete;

  // The whole file as a new tree (the caller owns it), or null.
  QtAtomRoot* readTree();
  // The children of an atom whose header has been read.
  bool readSubTree(BasicFileIO* io, BaseQtAtom const* parent);
  // At least n bytes occupied in the buffer.
  bool fillBuf(BasicFileIO* io, unsigned n, BaseQtAtom const* atom);
  // Every dirty atom written; the file brought to the tree's length.
  bool writeTree(QtAtomRoot const* root);
  // As writeTree; a movie atom stored whole with a backup slot of its size
  // is written into that slot, which then becomes the movie atom, and the
  // old one the slot, so that the file holds a whole movie atom first at
  // every instant and the one a reader found is not rewritten under it.
  // landFirst, when given, hands every byte written so far to the system
  // and waits for it (false: bytes were lost, the new header is not
  // named); it runs once, before anything of the new header can be taken
  // for the movie. Without it the movie's file is flushed in its place.
  bool writeTreeGuarded(QtAtomRoot const* root, std::function<bool()> const& landFirst = {});
  // For a movie that is not written again: a backup slot that ends the
  // file is cut off; a slot in front of a movie atom that ends the file
  // takes the movie atom once more first, so that the place it leaves is
  // the end. A slot with anything else behind it stays. With
  // adoptFreePlace, a free place in front that can hold the movie atom
  // (one a moved movie atom left) serves as that slot. False when the
  // last turn failed (the movie atom stays whole where it was).
  bool dropBackupSlot(QtAtomRoot const* root, bool adoptFreePlace = false);
  // The size of the movie atom stored at its place under the name "moov"
  // (32-bit header), or 0.
  unsigned long long storedMovieAtom(QtAtomMoov const& moov);
  bool encodeTree(BasicFileIO* io, BaseQtAtom const* atom);
  // Whether a paged table below atom is not all at its atom's place.
  static bool anyTableInTransit(BaseQtAtom const& atom);
  // Logs every atom below the given one, in pre-order.
  static void showTree(BaseQtAtom const* atom);
  char const* getPath() const;

  // ---- Path helpers: null when not found (or not of the class named) ----
  // (Those of description, table and frame atoms are declared beside the
  // classes they answer: QtDescPaths in qtdesc/qtdescpaths.h, QtTablePaths
  // in qttables/qttablepaths.h, QtFramePaths in qtframes/qtframepaths.h.)
  static QtAtomMoov const* findMovieAtom(BaseQtAtom const& root);
  static QtAtomMvhd const* findMovieHeader(BaseQtAtom const& root);
  static BaseQtAtom const* findTrackAtom(BaseQtAtom const& root, unsigned n);
  static BaseQtAtom const* findTrackAtom(BaseQtAtom const& mdia);
  static QtAtomTrakHdr const* findTrackHeader(BaseQtAtom const& trak);
  static BaseQtAtom const* findEditTs(BaseQtAtom const& trak);
  static BaseQtAtom const* findTapt(BaseQtAtom const& trak);
  static BaseQtAtom const* findCleanAperture(BaseQtAtom const& trak);
  static BaseQtAtom const* findMedia(BaseQtAtom const& trak);
  static QtAtomMediaHdr const* findMediaHeader(BaseQtAtom const& mdia);
  static QtAtomHandler const* findHandler(BaseQtAtom const& mdia);
  static QtAtomHintMediaHdr const* findHintMedia(BaseQtAtom const& mdia);

  QtAtomBuffer& buffer() { return m_buf; }

  // Why the last readTree() refused the file's structure (an atom nested
  // too deep, an atom that claims to run past its container), or empty
  // when nothing was refused for a reason a caller should hear.
  std::string const& refusal() const { return m_refusal; }
  // Why the atom buffer last refused a size, reading or writing ("" when
  // it never did).
  std::string const& bufferRefusal() const { return m_buf.refusal(); }

  // Containers nested deeper than this are refused: real movies use about a
  // dozen levels, and each level is a frame of the recursive reader.
  static constexpr unsigned maxDepth = 48;

private:
  // Consumes n bytes of the buffer, skipping in the file what it lacks.
  void skip(unsigned long long n) { m_buf.removeInput(n); }
  bool writeBuffer(BasicFileIO* io);
  // Every dirty atom but those of the held-back kind, which stay dirty.
  bool writeDirty(BasicFileIO* io, QtAtomRoot const* root, QtAtomIdType heldBack);
  // The movie atom copied into the slot, hidden and rewritten over itself.
  bool rewriteInPlace(QtAtomRoot const* root, QtAtomMoov const& moov, QtAtomSkip const& slot,
                      unsigned long long stored, std::function<bool()> const& land);

  AutoRefPtr<BasicFileIO> m_file;
  QtAtomIdType m_heldBack = 0;
  bool m_heldBackSeen = false;   // an atom of the held-back kind was left dirty
  bool m_wrote = false;          // bytes were handed to the file
  bool m_landsItself = false;    // the caller waits for the tree written
  bool m_eof = false;
  unsigned m_depth = 0;
  std::string m_refusal;
  QtAtomBuffer m_buf;
};
