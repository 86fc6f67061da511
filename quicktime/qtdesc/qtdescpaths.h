// The paths from a media atom to the description atoms: the tree reader's
// path helpers for the classes of this floor (those of the atoms below are
// QtAtomIO's, in qtatoms/qtatomio.h). Null when not found, or not of the
// class named.
#pragma once

class BaseQtAtom;
class QtAtomDataAlias;
class QtAtomSampleDesc;

class QtDescPaths {
public:
  // The n-th data reference (from 1) when it is an alias entry.
  static QtAtomDataAlias const* findMediaAlias(BaseQtAtom const& mdia, unsigned n);
  static QtAtomSampleDesc const* findSampleDesc(BaseQtAtom const& mdia);
};
