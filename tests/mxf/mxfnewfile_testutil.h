// The header partition of a new file with its source package and the
// essence stream's indexer: what a writing lookup's createKlv builds into.
#pragma once

#include "bufferio/fsfileio.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377struct.h"
#include "vxtest.h"

namespace mxfnewfiletest {

struct NewFile {
  // kind: the UMID material type of the stream's container.
  explicit NewFile(MxfTypes::KnownLabel kind = MxfTypes::UmidPicture)
      : fp(new FsFileIO("newfile", (dir / "new.mxf").c_str(), BasicIOTypes::cr)),
        root(new MxfRootNode(fp, nullptr, true)) {
    header = root->createSmd(512);
    src = header->createSourcePkg();
    ix = root->addLockedEncodeIndexer(true);
    header->addContainerInfo(src, kind, *ix);
  }
  ~NewFile() {
    if (ix->getLok().isLockedTask()) ix->getLok().unlock();
  }
  NewFile(NewFile const&) = delete;
  NewFile& operator=(NewFile const&) = delete;
  // A track set of the source package: with multi, its descriptor is a new
  // multiple descriptor.
  MxfTrackSet trackSet(bool multi = false) {
    MxfTrackSet set;
    set.partition = header;
    set.package = src;
    if (multi) set.descriptor = new MxfMultiDescNode(src);
    return set;
  }

  vxtest::TempDir dir;
  AutoRefPtr<BasicFileIO> fp;
  AutoPtr<MxfRootNode> root;
  MxfPartPackNode* header = nullptr;
  MxfSourcePkgNode* src = nullptr;
  MxfIndexer* ix = nullptr;
};

}  // namespace mxfnewfiletest
