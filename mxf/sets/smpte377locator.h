// Locators: where the essence of a file descriptor lies when it is not in
// the file itself. A network locator holds a path or URL, a text locator a
// free description of the place.
//
// The location in a network locator comes from the file, which may be
// untrusted. getPath therefore answers only local places by default: a
// bare or relative name (resolved next to the movie), an absolute path, or
// a "file:" URL without host, port, user or password (answered as its
// local path). A URL of any other scheme, or one that carries a user or
// password, is refused with a logged warning and answers null, unless the
// caller passes allowRemote = true because it trusts the file and means to
// open such places. The message never shows a password.
#pragma once

#include "mxf/sets/smpte377set.h"

class MxfLocatorNode : public MxfSmdNode {
public:
  // A new locator of a kind under a descriptor, which records it.
  MxfLocatorNode(MxfFileDescNode* parent, KnownLabel key, LocalSetMapList const* list);
  MxfLocatorNode(MxfNode* parent, MxfNode const& proto, LocalSetMapList const* list);
};

class MxfNetworkLocatorNode : public MxfLocatorNode {
public:
  explicit MxfNetworkLocatorNode(MxfFileDescNode* parent);
  MxfNetworkLocatorNode(MxfNode* parent, MxfNode const& proto);
  static LocalSetMapList const* getMapList();

  // Stores the location as a UTF-16 string.
  void setLocation(char const* url);
  // The location as an 8-bit text; null when missing.
  char const* getString8() const { return MxfSmdNode::getString8(0x4001u); }
  using MxfSmdNode::getString8;
  // The location as a place to open (see the top of this file); null when
  // there is no location or it is refused.
  AutoPtr<char> getPath(bool allowRemote = false) const;
};

class MxfTextLocatorNode : public MxfLocatorNode {
public:
  explicit MxfTextLocatorNode(MxfFileDescNode* parent);
  MxfTextLocatorNode(MxfNode* parent, MxfNode const& proto);
  static LocalSetMapList const* getMapList();
};
