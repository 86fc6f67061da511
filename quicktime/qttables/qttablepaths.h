// The paths from a track or media atom to the table atoms: the tree
// reader's path helpers for the classes of this floor (those of the atoms
// below are QtAtomIO's, in qtatoms/qtatomio.h, and QtDescPaths', in
// qtdesc/qtdescpaths.h). Null when not found, or not of the class named.
#pragma once

class BaseQtAtom;
class QtAtomTrakRef;
class QtAtomEditList;
class QtAtomSampleTime;
class QtAtomSampleSize;
class QtAtomSampleChunk;
class QtAtomSampleChunkOff;

class QtTablePaths {
public:
  static QtAtomTrakRef const* findTrackRef(BaseQtAtom const& trak);
  static QtAtomEditList const* findEditList(BaseQtAtom const& edts);
  // The media of the track that holds the edit list.
  static BaseQtAtom const* findMedia(QtAtomEditList const& elst);
  static QtAtomSampleTime const* findSampleTime(BaseQtAtom const& mdia);
  static QtAtomSampleTime const* findSampleTime(QtAtomEditList const& elst);
  static QtAtomSampleSize const* findSampleSize(BaseQtAtom const& mdia);
  static QtAtomSampleChunk const* findSampleChunk(BaseQtAtom const& mdia);
  // "stco", or when there is none "co64".
  static QtAtomSampleChunkOff const* findChunkOff(BaseQtAtom const& mdia);
};
