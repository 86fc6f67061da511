// The media object's answers that come from its movie user data: the UMID
// it carries, and the soft mark on the clip-property list of an object
// that cannot be written.
#include "media/mediaobjimpl.h"
#include "mediaobj.h"
#include "userdata/userdataset.h"

char const* MediaObj::getUmid() const {
  UserDataSet const* user = getUserDataMovie();
  UserDataValue const* value = user ? user->getValue(UserDataEnum::umidKeyKind) : nullptr;
  if (!value || value->getKind() != UserDataEnum::stringValueKind) return nullptr;
  return static_cast<UserDataString const*>(value)->getValue();
}

void markClipPropertiesSoft(MediaObj& obj) {
  if (UserDataSet* user = obj.getUserDataMovie(true))
    user->setAttributes(KnownKey(UserDataEnum::clipPropsKeyKind, UserDataEnum::privateValueKind),
                        UserDataEnum::softAttribute);
}
