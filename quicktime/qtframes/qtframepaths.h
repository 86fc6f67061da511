// The paths from a media atom to the frame atoms: the tree reader's path
// helpers for the classes of this floor (those of the atoms below are
// QtAtomIO's, QtDescPaths' and QtTablePaths'). Null when not found, or not
// of the class named.
#pragma once

class BaseQtAtom;
class QtAtomSampleSync;
class QtAtomCompTime;

class QtFramePaths {
public:
  static QtAtomSampleSync const* findSampleSync(BaseQtAtom const& mdia);
  static QtAtomCompTime const* findCompTime(BaseQtAtom const& mdia);
};
