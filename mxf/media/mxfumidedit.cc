// UMID edits of an MXF movie: the material package's Package UID becomes
// a proxy UMID of another movie (its UMID, one instance higher) or a new
// UMID of the same label; the movie user data's "umid" follows.
#include "foundation/formatstr.h"
#include "foundation/genericid.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/media/mxfuserdataset.h"
#include "mxf/values/mxfvalues.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377struct.h"
#include "userdata/userdatakey.h"
#include "userdata/userdatavalue.h"

namespace mxfumidedit_detail {

OpResult warning(int code, char const* where, unsigned line, char const* text = nullptr) {
  return OpResult(OpResult::WarningType, code, mxfOpSubsystem, OpCodeLocation("mxfumidedit", where, line), text);
}

MxfMaterialPkgNode* materialOf(MxfRootNode* root) {
  MxfPartPackNode* header = root ? root->getSmdPartition() : nullptr;
  return header ? header->getMaterialPkg() : nullptr;
}

// The movie user data's "umid" becomes the text of umid; the replace's
// answer.
OpResult storeUmid(MxfMovieUserData& user, GenericUmid const& umid) {
  OpResult result;
  user.replace(AutoPtr<UserDataValue>(new UserDataString(UserDataEnum::umidKeyKind, umid.getStringValue())), result);
  return result;
}

void dropUmid(MxfMovieUserData& user) {
  OpResult dropped = user.remove(KnownKey(UserDataEnum::umidKeyKind));
  dropped.discard();
}

}  // namespace mxfumidedit_detail

OpResult MxfMediaObj::refusedHeaderEdit(char const* where) const {
  if (!root_.get() || newClip_ || desc_.writable) return OpResult();
  return mxfumidedit_detail::warning(MediaCoreOpSubsystem::fileNotWritable, where, __LINE__,
                                     notWritableText("its header metadata is not changed").c_str());
}

std::string MxfMediaObj::notWritableText(char const* what) const {
  FormatStr text("%s is not open for writing", shownFirstMediaPath().get());
  if (!readOnlyWhy_.empty()) text.format(" (%s)", readOnlyWhy_.c_str());
  text.format(": %s", what);
  return text.get() ? text.get() : "";
}

OpResult MxfMediaObj::setProxyUmid(MediaObj const& source) {
  using namespace mxfumidedit_detail;
  char const* const where = "MxfMediaObj::setProxyUmid";
  if (&source == this) return warning(MediaCoreOpSubsystem::operationUnsupported, where, __LINE__, "can't use proxy as source");
  if (OpResult refused = refusedHeaderEdit(where); !refused) return refused;
  char const* text = source.getUmid();
  GenericUmid umid = text ? GenericUmid::createFromString(text) : GenericUmid();
  // A text that is no UMID is as good as none.
  if (!umid.isValid()) return warning(MediaCoreOpSubsystem::unknownError, where, __LINE__, "no source umid");
  MxfRootNode* root = root_.get();
  if (!root) return warning(MediaCoreOpSubsystem::unknownError, where, __LINE__, "MXF tree hasn't been constructed, yet");
  MxfMaterialPkgNode* material = materialOf(root);
  if (!material) return warning(MediaCoreOpSubsystem::internalError, where, __LINE__);
  if (!umid.incrementInstance()) return warning(MediaCoreOpSubsystem::unknownError, where, __LINE__, "umid instance rollover");
  material->setPackageUmid(umid);
  modified_ = true;
  dropUmid(userData_);
  return storeUmid(userData_, umid);
}

OpResult MxfMediaObj::generateUmid() {
  using namespace mxfumidedit_detail;
  if (OpResult refused = refusedHeaderEdit("MxfMediaObj::generateUmid"); !refused) return refused;
  dropUmid(userData_);
  MxfMaterialPkgNode* material = materialOf(root_.get());
  if (!material) return OpResult();
  // The new UMID keeps the label of the present one.
  unsigned char present[32] = {};
  if (MxfTypes::UmidPair const* id = material->getPackageUmid()) id->getId().encode(present);
  GenericUmid const umid(present, 11);
  material->setPackageUmid(umid);
  modified_ = true;
  return storeUmid(userData_, umid);
}
