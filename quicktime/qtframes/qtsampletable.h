// The sample table of one track: the atoms that finding and placing its
// samples needs (the tables of its "stbl", the handler of its "mdia" and
// the edit list of its "trak"), found by walking the tree from the track's
// media atom. A track without an edit list gets a free-standing one that
// covers the whole track, owned by the table, so that every valid track has
// an edit list.
#pragma once

#include "quicktime/qtatoms/qtatom.h"

class QtAtomSampleChunk;
class QtAtomSampleSize;
class QtAtomSampleDesc;
class QtAtomSampleChunkOff;
class QtAtomSampleTime;
class QtAtomCompTime;
class QtAtomCompShift;
class QtAtomSampleSync;
class QtAtomSampleDepend;
class QtAtomEditList;
class QtAtomHandler;

class QtSampleTable {
public:
  explicit QtSampleTable(QtAtomHeader const* mdia) : m_mdia(mdia) {}
  // Tables that share a tree share its atoms, never a spare edit list.
  QtSampleTable(QtSampleTable const& other);
  QtSampleTable& operator=(QtSampleTable const& other);
  ~QtSampleTable();

  // Stores the atoms; true when every required one is present.
  bool setAtoms(QtAtomSampleChunk const* stsc, QtAtomSampleSize const* stsz, QtAtomSampleDesc const* stsd,
                QtAtomSampleChunkOff const* stco, QtAtomSampleTime const* stts, QtAtomCompTime const* ctts,
                QtAtomCompShift const* cslg, QtAtomSampleSync const* stss, QtAtomSampleSync const* stps,
                QtAtomSampleDepend const* sdtp, QtAtomHeader const* edts, QtAtomEditList const* elst,
                QtAtomHandler const* hdlr) const;
  // "ctts", "cslg", "stss", "stps" and "sdtp" are optional.
  bool allAtomsDefined() const;
  bool validate() const;
  bool valid() const { return m_validated || validate(); }
  void dupSpareAtom(QtSampleTable const& other);
  // Binds the table to another media atom; it is walked again when next used.
  // The atoms found so far are forgotten, so that no getter hands out one of
  // a tree that may be gone; a spare edit list goes with the media atom it
  // was made for.
  void setMdia(QtAtomHeader const* mdia);

  // Registers the composition shift, partial-sync and dependency atoms
  // added to the tree of a valid table and walks it again; true when the
  // table is valid with them.
  bool addAppleAtoms(QtAtomCompShift const* cslg, QtAtomSampleSync const* stps, QtAtomSampleDepend const* sdtp) const;

  QtAtomSampleChunk const* getStsc() const { return m_stsc; }
  QtAtomSampleSize const* getStsz() const { return m_stsz; }
  QtAtomSampleDesc const* getStsd() const { return m_stsd; }
  QtAtomSampleChunkOff const* getStco() const { return m_stco; }
  QtAtomSampleTime const* getStts() const { return m_stts; }
  QtAtomCompTime const* getCtts() const { return m_ctts; }
  QtAtomCompShift const* getCslg() const { return m_cslg; }
  QtAtomSampleSync const* getStss() const { return m_stss; }
  QtAtomSampleSync const* getStps() const { return m_stps; }
  QtAtomSampleDepend const* getSdtp() const { return m_sdtp; }
  QtAtomHeader const* getEdts() const { return m_edts; }
  QtAtomEditList const* getElst() const { return m_elst; }
  QtAtomHandler const* getHdlr() const { return m_hdlr; }
  QtAtomHeader const* getMdia() const { return m_mdia; }
  BaseQtAtom const* getSpareAtom() const { return m_spare; }

private:
  void copyAtoms(QtSampleTable const& other);
  void dropSpare() const;
  // A free edit list of one edit (under a free "edts" when the track has
  // none), owned as the spare atom.
  QtAtomEditList* makeSpare(bool withHeader) const;

  mutable bool m_validated = false;
  mutable BaseQtAtom* m_spare = nullptr;
  mutable QtAtomSampleChunk const* m_stsc = nullptr;
  mutable QtAtomSampleSize const* m_stsz = nullptr;
  mutable QtAtomSampleDesc const* m_stsd = nullptr;
  mutable QtAtomSampleChunkOff const* m_stco = nullptr;
  mutable QtAtomSampleTime const* m_stts = nullptr;
  mutable QtAtomCompTime const* m_ctts = nullptr;
  mutable QtAtomCompShift const* m_cslg = nullptr;
  mutable QtAtomSampleSync const* m_stss = nullptr;
  mutable QtAtomSampleSync const* m_stps = nullptr;
  mutable QtAtomSampleDepend const* m_sdtp = nullptr;
  mutable QtAtomHeader const* m_edts = nullptr;
  mutable QtAtomEditList const* m_elst = nullptr;
  mutable QtAtomHandler const* m_hdlr = nullptr;
  QtAtomHeader const* m_mdia;
};
