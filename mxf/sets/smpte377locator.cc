// Network and text locators, and the descriptor's path of its first
// network locator.
#include "mxf/sets/smpte377locator.h"

#include <string>

#include "bufferio/bufferioposix.h"
#include "fileio/pathparser.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/values/smpte377partbase.h"

namespace smpte377locator_detail {
using M = MxfTypes;

M::LocalSetMap const kNetworkRows[] = {{"netLocation", 0x4001, M::URL_StringUnicode_UTF16}};
M::LocalSetMap const kTextRows[] = {{"textLocation", 0x4101, M::MediaPhysicalLocation_UTF16}};

// The caller owns the copy, so it stays valid after the local strings and parsers of getPath are
// gone.
AutoPtr<char> copyOf(char const* text) {
  FormatStr s(64);
  s.cat(text);
  return s.releaseString();
}
}  // namespace smpte377locator_detail

// ---- locator base ----

MxfLocatorNode::MxfLocatorNode(MxfFileDescNode* parent, KnownLabel key, LocalSetMapList const* list)
    : MxfSmdNode(parent, NodeIsSmdParent(), key, list) {}

MxfLocatorNode::MxfLocatorNode(MxfNode* parent, MxfNode const& proto, LocalSetMapList const* list)
    : MxfSmdNode(parent, proto, list) {}

// ---- network locator ----

MxfNetworkLocatorNode::MxfNetworkLocatorNode(MxfFileDescNode* parent)
    : MxfLocatorNode(parent, NetworkLocator, getMapList()) {}

MxfNetworkLocatorNode::MxfNetworkLocatorNode(MxfNode* parent, MxfNode const& proto)
    : MxfLocatorNode(parent, proto, getMapList()) {}

MxfTypes::LocalSetMapList const* MxfNetworkLocatorNode::getMapList() {
  // The one row is added to the base set's list on the first call, and all network locators then
  // share the result.
  static LocalSetMapList const* list = MxfSmdNode::getMapList()->append(smpte377locator_detail::kNetworkRows, 1);
  return list;
}

void MxfNetworkLocatorNode::setLocation(char const* url) { set(0x4001u, url, typeUtf16String); }

AutoPtr<char> MxfNetworkLocatorNode::getPath(bool allowRemote) const {
  using namespace smpte377locator_detail;
  char const* location = getString8();
  // A missing and an empty location both give null, without a message.
  if (!location || !*location) return AutoPtr<char>();
  PathParser place(location);
  if (place.getProtocol()) {
    // A "file" URL that the local back end serves is answered as the path
    // it names; every other URL only when the caller allows it.
    std::string local;
    // This test comes before the allowRemote check, so a local "file" URL gives its path whatever
    // the caller allows.
    if (posixPathPart(location, local)) return copyOf(local.c_str());
    if (!allowRemote) {
      // The message carries the masked form of the location, not the raw text from the file.
      warningMsg("%s:%s: network locator %s refused: only local files are opened from a locator\n", getMoviePath(),
                 getAtomPath().get(), PathParser::masked(location).get());
      return AutoPtr<char>();
    }
    return copyOf(place.getPath(true));
  }
  // An absolute path without a protocol is taken as it stands, and allowRemote plays no part.
  if (place.absolute()) return copyOf(place.getPath(true));
  // A relative name lies next to the movie.
  PathParser movie(getMoviePath());
  // Taking 1 from the movie's path drops its last part. With the movie /media/a/film.mxf and the
  // location sound.mxf, the result is /media/a/sound.mxf.
  PathParser beside = (movie - 1) + place;
  return copyOf(beside.getPath(true));
}

// ---- text locator ----

MxfTextLocatorNode::MxfTextLocatorNode(MxfFileDescNode* parent) : MxfLocatorNode(parent, TextLocator, getMapList()) {}

MxfTextLocatorNode::MxfTextLocatorNode(MxfNode* parent, MxfNode const& proto)
    : MxfLocatorNode(parent, proto, getMapList()) {}

MxfTypes::LocalSetMapList const* MxfTextLocatorNode::getMapList() {
  // Built once like the network locator's list, but with the text row, so the two kinds do not
  // share their location item.
  static LocalSetMapList const* list = MxfSmdNode::getMapList()->append(smpte377locator_detail::kTextRows, 1);
  return list;
}

// ---- the descriptor's locator path ----

AutoPtr<char> MxfFileDescNode::getLocatorPath(bool allowRemote) const {
  // The first network locator decides alone: if its getPath gives null, later ones are not tried.
  for (unsigned i = 0; i < locators_.size(); ++i)
    if (auto const* net = dynamic_cast<MxfNetworkLocatorNode const*>(locators_[i])) return net->getPath(allowRemote);
  return AutoPtr<char>();
}
