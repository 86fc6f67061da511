// The sample table of one track.
#include "quicktime/qtframes/qtsampletable.h"

#include "quicktime/qtatoms/qtheaderatoms.h"
#include "quicktime/qtdesc/qtsampledesc.h"
#include "quicktime/qtframes/qtcompshift.h"
#include "quicktime/qtframes/qtcomptime.h"
#include "quicktime/qtframes/qtsamplesync.h"
#include "quicktime/qttables/qtchunkoff.h"
#include "quicktime/qttables/qteditlist.h"
#include "quicktime/qttables/qtsamplechunk.h"
#include "quicktime/qttables/qtsampledepend.h"
#include "quicktime/qttables/qtsamplesize.h"
#include "quicktime/qttables/qtsampletime.h"

QtSampleTable::QtSampleTable(QtSampleTable const& other) : m_mdia(other.m_mdia) {
  copyAtoms(other);
  dupSpareAtom(other);
}

QtSampleTable& QtSampleTable::operator=(QtSampleTable const& other) {
  if (this == &other) return *this;
  // The old spare must go before the pointers are overwritten: dropSpare() compares it with m_edts
  // and m_elst, and dupSpareAtom() clears m_spare without deleting it.
  dropSpare();
  m_mdia = other.m_mdia;
  copyAtoms(other);
  dupSpareAtom(other);
  return *this;
}

QtSampleTable::~QtSampleTable() { dropSpare(); }

void QtSampleTable::copyAtoms(QtSampleTable const& o) {
  m_validated = o.m_validated;
  setAtoms(o.m_stsc, o.m_stsz, o.m_stsd, o.m_stco, o.m_stts, o.m_ctts, o.m_cslg, o.m_stss, o.m_stps, o.m_sdtp,
           o.m_edts, o.m_elst, o.m_hdlr);
}

void QtSampleTable::dropSpare() const {
  if (!m_spare) return;
  // A spare "edts" owns the edit list under it: a walk that keeps a spare
  // "edts" keeps its list with it. The atoms are compared, never followed:
  // the tree's may be gone already.
  if (m_spare == m_edts) {
    m_edts = nullptr;
    m_elst = nullptr;
  } else if (m_elst == m_spare) {
    m_elst = nullptr;
  }
  delete m_spare;
  m_spare = nullptr;
}

void QtSampleTable::setMdia(QtAtomHeader const* mdia) {
  if (mdia != m_mdia) dropSpare();
  // A kept spare stays found: the next walk uses it while the tree still
  // lacks an edit list.
  QtAtomHeader const* edts = m_spare && m_spare == m_edts ? m_edts : nullptr;
  // With a free-standing spare list the header passed on is null, since "edts" then belonged to
  // the tree, while the list itself is kept.
  QtAtomEditList const* elst = m_spare ? m_elst : nullptr;
  setAtoms(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, edts, elst,
           nullptr);
  m_mdia = mdia;
  // Clearing the flag makes the next valid() walk the tree again.
  m_validated = false;
}

// Replaces all the atom pointers at once, so a null argument clears that atom. It leaves m_spare
// and m_validated to the caller.
bool QtSampleTable::setAtoms(QtAtomSampleChunk const* stsc, QtAtomSampleSize const* stsz,
                             QtAtomSampleDesc const* stsd, QtAtomSampleChunkOff const* stco,
                             QtAtomSampleTime const* stts, QtAtomCompTime const* ctts, QtAtomCompShift const* cslg,
                             QtAtomSampleSync const* stss, QtAtomSampleSync const* stps,
                             QtAtomSampleDepend const* sdtp, QtAtomHeader const* edts, QtAtomEditList const* elst,
                             QtAtomHandler const* hdlr) const {
  m_stsc = stsc, m_stsz = stsz, m_stsd = stsd, m_stco = stco, m_stts = stts, m_ctts = ctts, m_cslg = cslg;
  m_stss = stss, m_stps = stps, m_sdtp = sdtp, m_edts = edts, m_elst = elst, m_hdlr = hdlr;
  return allAtomsDefined();
}

bool QtSampleTable::allAtomsDefined() const {
  // "edts" and "elst" can be required because validate() supplies spares for them. It can do so
  // only with an "mdhd", an "stts" and a "tkhd" present, so without an edit list those are needed
  // too.
  return m_stsc && m_stsz && m_stsd && m_stco && m_stts && m_edts && m_elst && m_hdlr;
}

// Frees any earlier spare, then records the new one in m_spare. m_elst is not set here, so the
// caller must store the returned list after filling its single edit.
QtAtomEditList* QtSampleTable::makeSpare(bool withHeader) const {
  dropSpare();
  if (!withHeader) {
    auto* elst = new QtAtomEditList(nullptr, 1);
    m_spare = elst;
    return elst;
  }
  auto* edts = new QtAtomHeader(qtFourCC("edts"), nullptr);
  m_spare = edts;
  m_edts = edts;
  return new QtAtomEditList(edts, 1);
}

bool QtSampleTable::validate() const {
  // Reset first, so that the early return for a null media atom leaves the table invalid.
  m_validated = false;
  if (!m_mdia) return false;
  QtAtomMediaHdr const* mdhd = nullptr;
  BaseQtAtom const* minf = nullptr;
  QtAtomHandler const* hdlr = nullptr;
  // The loop runs to the end, so of several children with one id the last counts. An atom with the
  // right id but another class yields null through dynamic_cast.
  for (BaseQtAtom const* a = m_mdia->getChild(); a; a = a->getSibling()) {
    if (a->getId() == qtFourCC("mdhd")) mdhd = dynamic_cast<QtAtomMediaHdr const*>(a);
    if (a->getId() == qtFourCC("minf")) minf = a;
    if (a->getId() == qtFourCC("hdlr")) hdlr = dynamic_cast<QtAtomHandler const*>(a);
  }
  QtAtomSampleChunk const* stsc = nullptr;
  QtAtomSampleSize const* stsz = nullptr;
  QtAtomSampleDesc const* stsd = nullptr;
  QtAtomSampleChunkOff const* stco = nullptr;
  QtAtomSampleTime const* stts = nullptr;
  QtAtomCompTime const* ctts = nullptr;
  QtAtomCompShift const* cslg = nullptr;
  QtAtomSampleSync const* stss = nullptr;
  QtAtomSampleSync const* stps = nullptr;
  QtAtomSampleDepend const* sdtp = nullptr;
  BaseQtAtom const* stbl = minf ? minf->findAtom("stbl") : nullptr;
  for (BaseQtAtom const* a = stbl ? stbl->getChild() : nullptr; a; a = a->getSibling()) {
    QtAtomIdType id = a->getId();
    if (id == qtFourCC("stsc")) stsc = dynamic_cast<QtAtomSampleChunk const*>(a);
    if (id == qtFourCC("stsz")) stsz = dynamic_cast<QtAtomSampleSize const*>(a);
    if (id == qtFourCC("stsd")) stsd = dynamic_cast<QtAtomSampleDesc const*>(a);
    // Both chunk offset forms fill the same pointer, so later code need not know which one the
    // track uses.
    if (id == qtFourCC("stco") || id == qtFourCC("co64")) stco = dynamic_cast<QtAtomSampleChunkOff const*>(a);
    if (id == qtFourCC("stts")) stts = dynamic_cast<QtAtomSampleTime const*>(a);
    if (id == qtFourCC("ctts")) ctts = dynamic_cast<QtAtomCompTime const*>(a);
    if (id == qtFourCC("cslg")) cslg = dynamic_cast<QtAtomCompShift const*>(a);
    if (id == qtFourCC("stss")) stss = dynamic_cast<QtAtomSampleSync const*>(a);
    if (id == qtFourCC("stps")) stps = dynamic_cast<QtAtomSampleSync const*>(a);
    if (id == qtFourCC("sdtp")) sdtp = dynamic_cast<QtAtomSampleDepend const*>(a);
  }
  // The edit list is not below the media atom but beside it, under the common parent.
  BaseQtAtom const* trak = m_mdia->getParent();
  QtAtomHeader const* edts = nullptr;
  QtAtomEditList const* elst = nullptr;
  if (trak) {
    for (BaseQtAtom const* a = trak->getChild(); a && !edts; a = a->getSibling())
      if (a->getId() == qtFourCC("edts")) edts = dynamic_cast<QtAtomHeader const*>(a);
    if (edts) elst = dynamic_cast<QtAtomEditList const*>(edts->findAtom("elst"));
  }
  // The spare made by an earlier walk is kept while the tree still lacks
  // an edit list.
  if (!elst && m_spare) {
    elst = m_elst;
    if (m_spare == m_edts) edts = m_edts;
  }
  if (!elst && mdhd && stts && trak) {
    if (auto const* tkhd = dynamic_cast<QtAtomTrakHdr const*>(trak->findAtom("tkhd"))) {
      // m_edts carries the header through makeSpare(): an "edts" from the tree stays in it, while
      // a missing one is replaced by the new spare header. Reading it back gives the right one in
      // both cases.
      m_edts = edts;
      QtAtomEditList* spare = makeSpare(edts == nullptr);
      edts = m_edts;
      // An empty time table gives a count of 0, so its first entry is not read.
      unsigned count = stts->getNumEntries() ? stts->at(0).count : 0;
      spare->at(0).set(0, 0, count, mdhd->getDuration(), tkhd->getDuration());
      elst = spare;
    }
  }
  // The members are replaced only now, because the steps above still read the previous walk's
  // m_edts and m_elst.
  m_validated = setAtoms(stsc, stsz, stsd, stco, stts, ctts, cslg, stss, stps, sdtp, edts, elst, hdlr);
  return m_validated;
}

bool QtSampleTable::addAppleAtoms(QtAtomCompShift const* cslg, QtAtomSampleSync const* stps,
                                  QtAtomSampleDepend const* sdtp) const {
  // The walk in validate() replaces these three with what it finds under "stbl", so the atoms must
  // already be in the tree to remain registered.
  m_cslg = cslg, m_stps = stps, m_sdtp = sdtp;
  return validate();
}

void QtSampleTable::dupSpareAtom(QtSampleTable const& other) {
  // Cleared without a delete, so this table must not own a spare when it is called.
  m_spare = nullptr;
  if (!other.m_spare || !other.m_elst) return;
  // Rebuilds the same shape as the other's spare: a list under its own header, or a list alone
  // when the "edts" is the tree's.
  QtAtomEditList* copy = makeSpare(other.m_spare == other.m_edts);
  copy->at(0) = other.m_elst->at(0);
  // Until here m_elst may still be the other table's list, copied by copyAtoms().
  m_elst = copy;
}
