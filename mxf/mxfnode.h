// A node of an MXF file's KLV tree, as far as the value layer needs it:
// the label id of its key and the set key of a descriptive-metadata set.
#pragma once

#include "mxf/mxflocalset.h"

class MxfNode : public MxfTypes {
public:
  explicit MxfNode(ULPair const& key) : key_(key) {}
  virtual ~MxfNode() {}
  MxfNode(MxfNode const&) = delete;
  MxfNode& operator=(MxfNode const&) = delete;

  ULPair const& getKey() const { return key_; }
  // The id of the key's row in the key table; 0 when none matched.
  KnownLabel getId() const { return key_.getId(); }
  // Octets 12 to 15 of the key, big-endian.
  unsigned getDmsType() const {
    return key_.octet(12) << 24 | key_.octet(13) << 16 | key_.octet(14) << 8 | key_.octet(15);
  }

protected:
  ULPair key_;
};
