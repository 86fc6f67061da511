// A partition that keeps its place after the header metadata left it: when
// the metadata moves to the end of the file, the old header partition's
// pack is rewritten where it was, the essence containers and the index
// segments of variable-size edit units it held stay inside it, and the
// bytes of the moved metadata become fill. Its offset never changes.
#pragma once

#include "mxf/tree/smpte377partpack.h"

class MxfStalePartNode : public MxfPartPackNode {
public:
  // A copy of old's pack at old's offset, the root's first child, with a
  // clean filler over old's header metadata as its first child.
  MxfStalePartNode(MxfPartPackNode& old, MxfRootNode& root);
  ~MxfStalePartNode() override {}

  // The complete stale partition of old: old's pack values, old's
  // containers and variable-size index segments moved in, fillers in the
  // gaps; stale and clean.
  static MxfStalePartNode* create(MxfPartPackNode& old, MxfRootNode& root);

  // Never read from a file.
  bool decode(KlvBuffer&) override { return false; }
  EncodeResult encode(KlvBuffer& b) const override { return MxfPartPackNode::encode(b); }
  // A stale partition stays where it is: any other offset is refused.
  bool setOffset(unsigned long long off) override;
  // True only where it already is: a stale partition never moves.
  bool setSizeAndOffset(MxfTreeSize const& ts) override;

  // The old header of a file being edited: rewritten open and incomplete
  // without header metadata, its fillers written over the old sets.
  void retire();

  // A clean filler from the last child's end (or over a last filler) up
  // to offset.
  void padToHere(unsigned long long offset);
};
