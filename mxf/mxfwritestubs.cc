// Placeholders of the writer's operations while they are built; each group
// goes away as its own file lands.
#include "mxf/mxfbundle.h"
#include "mxf/mxfmanifest.h"
#include "mxf/mxfmediafile.h"
#include "mxf/mxfumidlabel.h"

namespace mxfwritestubs_detail {
OpResult notYet(char const* where) {
  return OpResult(OpResult::WarningType, MediaCoreOpSubsystem::notImplemented, mxfOpSubsystem,
                  OpCodeLocation("mxfwritestubs", where, 0));
}
}  // namespace mxfwritestubs_detail
using mxfwritestubs_detail::notYet;

// ==== group open: writer opening and the object's bundle side ====
MxfMediaObj::MxfMediaObj(AutoRefPtr<BasicFileIO> file, OpenAsWriter, MediaContainment, OsPathId, char const*)
    : MxfMediaObj(file, mxfStyleGeneric, true) {}
MxfMediaObj::MxfMediaObj(OpenAsWriter) : MxfMediaObj(AutoRefPtr<BasicFileIO>(), mxfStyleGeneric, true) {}
void MxfMediaObj::updateBundlePath() const {}
OpResult MxfMediaObj::writeManifest() { return notYet("MxfMediaObj::writeManifest"); }
OpResult MxfMediaObj::writeShimFile(bool) { return notYet("MxfMediaObj::writeShimFile"); }
OpResult MxfMediaObj::removeBundle() { return notYet("MxfMediaObj::removeBundle"); }
bool MxfMediaObj::canHaveSideBandFiles() const { return false; }
void MxfMediaObj::getSideBandFiles(std::string& extraDir, std::list<std::string>& files) {
  MediaObj::getSideBandFiles(extraDir, files);
}
bool MxfMediaObj::acceptSideBandFiles(char const*, std::list<std::string> const&) const { return false; }


