// The media object's answers that come from its movie user data: the UMID
// it carries, and the soft mark on the clip-property list of an object
// that cannot be written. The media object asks through the calls it owns
// (media/mediaobjimpl.h); every set made installs them.
#include "userdata/mediaobjuserdata.h"

#include "media/mediaobjimpl.h"
#include "userdata/userdataset.h"

namespace {

char const* umidOf(UserDataSet const& movie) {
  UserDataValue const* value = movie.getValue(UserDataEnum::umidKeyKind);
  if (!value || value->getKind() != UserDataEnum::stringValueKind) return nullptr;
  return static_cast<UserDataString const*>(value)->getValue();
}

void markSoft(UserDataSet& movie) {
  movie.setAttributes(KnownKey(UserDataEnum::clipPropsKeyKind, UserDataEnum::privateValueKind),
                      UserDataEnum::softAttribute);
}

MovieUserDataCalls const kMovieUserDataCalls = {umidOf, markSoft};

}  // namespace

void installMediaObjUserData() { installMovieUserDataCalls(&kMovieUserDataCalls); }
