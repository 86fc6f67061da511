// Helpers of the lookup factory tests: MXF media objects built directly (a
// skeleton of the object, its tracks and clips), each with a header whose
// source package holds one descriptor of a chosen class, container label,
// coding and network locator, and the source clip a reading clip names.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "foundation/autoptr.h"
#include "foundation/autorefptr.h"
#include "mxf/lookups/mxflookup.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/sets/smpte377locator.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/sets/smpte377picture.h"
#include "mxf/values/smpte377primer.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377sound.h"
#include "mxf/sets/smpte377struct.h"
#include "mxfnode_testutil.h"

namespace mxflookupfactorytest {

using M = MxfTypes;

// The class of a clip's descriptor.
enum class DescKind { picture, sound, data };

inline char const* nameOf(DescKind k) {
  switch (k) {
    case DescKind::picture: return "picture";
    case DescKind::sound: return "sound";
    case DescKind::data: return "data";
  }
  return "?";
}

// What a clip's descriptor says: its class, container label, picture or
// sound coding (keyUnknown: none) and network locator (null: none).
struct DescSpec {
  DescKind kind = DescKind::picture;
  M::KnownLabel container = M::keyUnknown;
  M::KnownLabel coding = M::keyUnknown;
  char const* locator = nullptr;
};

// A new header of a movie at path: a source package whose track's
// sequence holds one source clip, and one descriptor as the DescSpec says. The
// essence is not in the file (there is no essence container data), so a
// reading clip of it is external when the descriptor has a locator.
struct DescTree {
  DescTree(char const* path, DescSpec const& spec) : root(new MxfRootNode(mxfnodetest::memFile("", path), nullptr, false)) {
    auto* part = new MxfHeaderPartNode(*root);
    new MxfPrimerPackNode(part);
    auto* preface = new MxfPrefaceNode(part);
    preface->createSmd();
    MxfSourcePkgNode* src = preface->createSourcePkg();
    switch (spec.kind) {
      case DescKind::picture: {
        auto* p = new MxfYcDescNode(src);
        if (spec.coding != M::keyUnknown) p->setPictEsCoding(spec.coding);
        desc = p;
        break;
      }
      case DescKind::sound: {
        auto* s = new MxfSoundDescNode(src, M::GenericSoundEssenceDescriptor, nullptr);
        if (spec.coding != M::keyUnknown) s->setAudioCoding(spec.coding);
        desc = s;
        break;
      }
      case DescKind::data: desc = new MxfFileDescNode(src, M::GenericDataEssenceDescriptor); break;
    }
    if (spec.container != M::keyUnknown) desc->setEsContainer(M::ULPair(spec.container));
    if (spec.locator) (new MxfNetworkLocatorNode(desc))->setLocation(spec.locator);
    srcClip = src->createTrack(1)->createSequence()->createClip();
  }
  AutoPtr<MxfRootNode> root;
  MxfFileDescNode* desc = nullptr;
  MxfSourceClipNode* srcClip = nullptr;
};

// A clip of a new track of the object; its encoding is the one the
// descriptor describes, when there is one.
struct Attached {
  MxfTrackDesc* track = nullptr;
  MxfClipDesc* clip = nullptr;
  MxfFileDescNode* desc = nullptr;
  MxfSourceClipNode* srcClip = nullptr;
};

inline Attached addClip(MxfMediaObj& obj, MediaDataType type, MediaEncodingType encoding) {
  MediaClipParam param;
  param.dataType = type;
  param.encoding = encoding;
  param.videoRate = videoRate25;
  Attached a;
  a.track = obj.addTrack(new MxfTrackDesc(obj, param));
  a.clip = a.track->addClip(new MxfMediaClip(*a.track, param));
  a.clip->setEncoding(encoding);
  return a;
}

// A reading clip of the object over a new header (which the object takes
// over) with the descriptor of spec, in a movie at the object's path.
inline Attached addReadingClip(MxfMediaObj& obj, MediaDataType type, DescSpec const& spec) {
  DescTree tree(obj.getPath(nullptr), spec);
  Attached a = addClip(obj, type, MxfClipDesc::getEncoding(*tree.desc));
  a.desc = tree.desc;
  a.srcClip = tree.srcClip;
  obj.setRoot(tree.root, true);
  return a;
}

// A media object built directly at that path (a memory file, which need
// not exist), of the style; the holder has its only reference.
inline AutoReleasePtr<MxfMediaObj> newObj(std::string const& path, MxfFormatStyle style = mxfStyleGeneric,
                                          bool writable = false) {
  MxfMediaObj* obj = new MxfMediaObj(mxfnodetest::memFile("", path), style, writable);
  obj->setPath(path.c_str());
  // Built as the cache would take it, with two references: this one is
  // never handed out.
  obj->release();
  return AutoReleasePtr<MxfMediaObj>(obj);
}

// The clip's new lookup by the reading factory, which the clip takes.
inline MxfMediaLookup* readLookup(Attached const& a) {
  MxfMediaLookup* lookup = MxfMediaLookup::createReader(*a.clip, *a.desc, *a.srcClip);
  a.clip->setLookup(lookup);
  return lookup;
}

}  // namespace mxflookupfactorytest
