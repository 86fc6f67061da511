// The implementation of the media copier: the copy engine with a file
// namer and a suffix map of its own.
#pragma once

#include "api/zirozidsuffixmap.h"
#include "copier/mediacopier.h"
#include "media/medianamer.h"
#include "zirozidcopier.h"

class ZiRozidCopierImpl : public MediaCopier {
public:
  ZiRozidCopierImpl(ZiRozidCopier* owner, MediaAPIVersion version);
  ~ZiRozidCopierImpl() override;

  // The engine's copy type of a public one; unknown values act as 0.
  static MediaCopier::CopyType convert(ZiRozidCopyType type);
  // The video rate a public frame rate selects; 0 for rates it has none
  // for.
  static MediaVideoRate convert(VxFrameRate rate);
  // "libvxmedia 7,3,0,0 MM-DD-YYYY HH:MM:SS", made once per process.
  static char const* swVersion;

  ZiRozidCopier* owner;
  MediaAPIVersion version;
  ZiRozidSuffixMap suffixMap;
  DefaultMediaNamer namer;
  // Set once a local destination or source is configured.
  bool configured = false;
};
