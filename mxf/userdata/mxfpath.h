// Paths to header-metadata sets. The media object keeps user data in sets
// that it reaches from a starting set (the preface or a package) through
// steps such as the event track, its sequence, the DM segment of a track
// and a named descriptive-metadata set. A path is resolved to find the sets
// that exist, or instantiated to create the missing ones, after checking
// that the header metadata has room for them.
#pragma once

#include <cstdint>
#include <vector>

#include "mxf/sets/smpte377set.h"

class DmsNameSearch;

class MxfPath : public MxfTypes {
public:
  // One step of a path. The name and the track are referenced, not copied:
  // the caller keeps them alive as long as the path. Steps of kinds 3 and
  // 5 are built by setting the fields and handed to addNode(Node const&).
  // A track handed over as a track makes a segment step (kind 6); as an
  // MxfNode* it makes a resolved step.
  struct Node {
    enum Kind : uint32_t {
      resolved = 0,       // node is the step's set
      byLabel = 1,        // a child set with this label
      byDmsType = 2,      // a DMS set of this label and set type
      byLabelName = 3,    // a child set whose label is named labelName
      byDmsName = 4,      // a vxDmsSet of this type named name
      byTrackIndex = 5,   // the package's track number trackIndex
      byTrackSegment = 6  // the DM segment of a sequence that lists track
    };

    Node() {}
    explicit Node(MxfNode* n) { setNode(n); }
    explicit Node(KnownLabel l) { setLabel(l); }
    explicit Node(Dms1SetKey key) : label(smpteDmsSet), setKey(key), kind(byDmsType) {}
    explicit Node(DmsvSetKey key) : label(vxDmsSet), setKey(key), kind(byDmsType) {}
    Node(DmsvSetKey key, char const* n) : label(vxDmsSet), setKey(key), name(n), kind(byDmsName) {}
    explicit Node(MxfTimeTrackNode const* t) : label(DMSegment), track(t), kind(byTrackSegment) {}

    void setNode(MxfNode* n) {
      node = n;
      kind = resolved;
    }
    void setLabel(KnownLabel l) {
      label = l;
      kind = byLabel;
    }
    bool isResolved() const { return kind == resolved; }

    // The step's value, by kind: the node (0), the label (1, 2, 4, 6), the
    // label's dictionary name (3) or the track index (5). Kept apart so
    // that a step whose kind changes never reads one as another.
    MxfNode* node = nullptr;
    KnownLabel label = keyUnknown;
    char const* labelName = nullptr;
    unsigned trackIndex = 0;
    // The DMS set type: key octets 12 to 15 as one big-endian number.
    unsigned setKey = 0;
    char const* name = nullptr;
    MxfTimeTrackNode const* track = nullptr;
    uint32_t kind = resolved;
  };

  MxfPath() {}

  void addNode(MxfNode* node) { steps_.push_back(Node(node)); }
  void addNode(KnownLabel label) { steps_.push_back(Node(label)); }
  void addNode(Dms1SetKey key) { steps_.push_back(Node(key)); }
  void addNode(DmsvSetKey key) { steps_.push_back(Node(key)); }
  void addNode(DmsvSetKey key, char const* name) { steps_.push_back(Node(key, name)); }
  void addNode(MxfTimeTrackNode const* track) { steps_.push_back(Node(track)); }
  void addNode(Node const& step) { steps_.push_back(step); }
  // Appends, as resolved steps, the chain of sets from just below the last
  // step's set down to node (parents first), following the sets that name
  // one another; from the top of the tree when the path is empty. False,
  // with nothing appended, for a null node, an unresolved last step, or a
  // node that does not descend from the last step's set.
  bool addPath(MxfNode* node);

  unsigned size() const { return static_cast<unsigned>(steps_.size()); }
  // The node of step i when it is resolved, else null.
  MxfNode* getNode(unsigned i) const;
  MxfNode* getLastNode() const { return steps_.empty() ? nullptr : getNode(size() - 1); }

  // Finds the existing set of every step; true when all resolved.
  bool resolve();
  // Resolves every step, creating the missing sets, once the header
  // metadata has room for them and for a value of valueSize bytes; moves
  // the header metadata to the footer first when it has not. True when the
  // last step has a set. Sets made before a failing step stay.
  bool instantiate(int valueSize);
  // Why the last instantiate failed, in words; "" after a success.
  char const* whyNotInstantiated() const { return whyNot_; }

  // The growable filler of the first step's partition, looked up once.
  MxfDynFillerNode* getThisPartitionPad();
  // The first DM segment of the sequence that lists the track's id; without
  // a track, the first that lists no track ids.
  static MxfDmSegmentNode* findSegment(MxfSequenceNode* sequence, MxfTimeTrackNode const* track);
  // Whether the set a reference names is the one the step asks for; the
  // step is then resolved to it.
  static bool match(Node& step, UuidPair* ref);
  unsigned encodeSize() const { return 0; }

private:
  MxfDynFillerNode* getThisPartitionPadSlow();
  // The bytes the sets missing on the path would take, from start on.
  long long estimateGrowth(MxfSmdNode* start, long long valueSize);
  // Finds or creates the set of step i below cur; false when it cannot.
  bool createStep(Node& step, MxfSmdNode* cur, MxfPrefaceNode* preface);

  std::vector<Node> steps_;
  MxfDynFillerNode* pad_ = nullptr;
  bool padLookup_ = true;
  char const* whyNot_ = "";
};

// Matches a set of the library's name-value DMS type whose
// "TermName_UTF16" text is the name.
class DmsNameSearch : public MxfSmdNode::SearchParam {
public:
  explicit DmsNameSearch(char const* name) : name_(name) {}
  bool match(MxfSmdNode const* set) const override;

private:
  char const* name_;
};
