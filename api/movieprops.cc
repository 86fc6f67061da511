// Properties of a movie and of its tracks: named, typed values kept as
// string-keyed user data of the native object. Reads go through per-movie
// copies of each user-data set, refreshed when the set's or the object's
// version moved; writes go to the sets and mark the movie for a flush.
#include <cstring>
#include <string>

#include "api/moviecall.h"
#include "api/vxmedia.h"
#include "api/vxmovieerror.h"
#include "api/zirozidpropertylistimpl.h"
#include "foundation/fixedminvector.h"
#include "mediamoviedesc.h"
#include "mediaobj.h"
#include "userdata/userdatakey.h"
#include "userdata/userdataset.h"
#include "userdata/userdatavalue.h"
#include "vxmovie.h"
#include "zirozidproperty.h"

namespace {

// Fill value for the version entry of a list that has not been copied yet. It differs from a set's
// version until that version reaches the same number, so the first refresh of a new entry copies
// the set instead of taking the empty list for a current one.
unsigned const kNeverCopied = 0xFFFFFFFFu;

// The wire form of a property; it borrows the property's memory.
__ZiRozidProperty wireOf(ZiRozidProperty const& p) {
  __ZiRozidProperty w;
  // An XDR string is encoded by measuring its length, which a null pointer would not survive, so a
  // missing name goes out as an empty string. The casts drop const because the wire struct has
  // plain pointers. The property must outlive the call that sends the struct.
  w.name = const_cast<char*>(p.getName() ? p.getName() : "");
  w.value.value_len = p.getValueLength();
  w.value.value_val = static_cast<char*>(const_cast<void*>(p.getValue()));
  w.type = static_cast<int>(p.getType());
  return w;
}

// A getter's reply: the property on 0, else its code. The reply is freed.
VxMovieErr takeReply(MovieImpl* impl, propertyAndErrCode_out& reply, ZiRozidProperty& prop) {
  // The code is taken out before the reply is freed, since it is still needed for the return
  // value.
  VxMovieErr const code = static_cast<VxMovieErr>(reply.errCode);
  if (code == 0) {
    // The property arm of the union is read on code 0 alone. With another code prop keeps what the
    // caller had in it.
    __ZiRozidProperty const& w = reply.propertyAndErrCode_out_u.prop;
    prop.set(w.name, w.value.value_val, w.value.value_len, static_cast<ZiRozidPropertyType>(w.type));
  }
  // Frees the name and value that decoding allocated. It has to come after prop.set, which reads
  // both, and it runs for error replies too.
  xdr_free(movieXdr(&xdr_propertyAndErrCode_out), reinterpret_cast<char*>(&reply));
  return impl->setLastError(code);
}

// The list of a track, or of the movie for -1; false when out of range.
bool listIndexOf(MediaObj const* obj, int trackNum, unsigned& index) {
  // List 0 belongs to the movie and list t + 1 to track t. Of the negative numbers -1 alone is
  // accepted; -2 sets index to 0 but still answers false, so index may be used only after a true
  // answer.
  if (trackNum < 0) {
    index = 0;
    return trackNum == -1;
  }
  // With three tracks, track 2 gives list 3 and track 3 is refused. Negative numbers have left
  // above, so the cast cannot turn one into a large track number.
  if (static_cast<unsigned>(trackNum) >= obj->getNumTracks()) return false;
  index = static_cast<unsigned>(trackNum) + 1;
  return true;
}

bool hasNameAndValue(ZiRozidProperty const& p) { return p.getName() && p.getValue(); }

}  // namespace

// ---- The cached value lists ----

void MovieImpl::resetUdvList(unsigned index) {
  // Empties one list but keeps its slot, so the numbering of the other lists stays as it is. An
  // index past the end is ignored.
  if (index < propertyCaches.size()) propertyCaches[index].clear();
}

// Brings one cached list in line with its set. The caller must have sized both vectors beyond
// index, because propertyListVersions is indexed here without a check.
void MovieImpl::updateUserDataList(MediaObj const* obj, UserDataSet const* set, unsigned index) {
  // No set means no properties, so copies left from an earlier set are dropped.
  if (!set) {
    resetUdvList(index);
    return;
  }
  // Both versions have to match before the copy is kept. A moved object version forces a fresh
  // copy even when the set reports the same version as before.
  if (obj->getVersion() == propertyVersion && set->getVersion() == propertyListVersions[index]) return;
  propertyListVersions[index] = set->getVersion();
  // The old copies go before the enumeration, so a failed enumeration leaves an empty list and not
  // outdated values.
  resetUdvList(index);
  hiddenVector<UserDataValue const*> values;
  // Values under other kinds of key are not enumerated, so they take no part in counts or index
  // positions.
  if (!set->enumerate(UserDataEnum::stringKeyClass, values, UserDataEnum::anyAttributes)) return;
  // Clones are kept instead of the set's own pointers, so a later replace or remove in the set
  // cannot leave the list pointing at a value that is gone.
  for (UserDataValue const* v : values) propertyCaches[index].emplace_back(v->clone());
}

// Refreshes the movie's list and those of the tracks. The local reads call it before they touch
// propertyCaches, which also guarantees a slot for each index that listIndexOf accepts for the
// same object.
void MovieImpl::updateUserData(MediaObj const* obj) {
  unsigned const n = obj->getNumTracks();
  propertyCaches.resize(n + 1);
  // Entries that exist keep their versions and new ones start as never copied. With two tracks
  // there are three entries: the movie, track 0 and track 1.
  propertyListVersions.resize(n + 1, kNeverCopied);
  updateUserDataList(obj, obj->getUserDataMovie(), 0);
  for (unsigned i = 0; i < n; ++i) updateUserDataList(obj, obj->getUserDataTrack(i), i + 1);
  // Stored last because updateUserDataList compares against the old value. Set before the loop, it
  // would make the lists look current after a change of the object's version alone, and they would
  // not be copied again.
  propertyVersion = obj->getVersion();
}

namespace {

// Local reads and writes shared by the movie and track forms; trackNum -1
// is the movie.
VxMovieErr getByName(MovieImpl* impl, int trackNum, char const* name, ZiRozidProperty& prop, char const* fn) {
  // Looks a property up by name in the refreshed copy, walking the list from its start; the first
  // equal name ends the search. The comparison is case-sensitive, and name must not be null, which
  // the public methods check before they come here.
  MovieNativeRef native(impl);
  if (!native) return impl->setLastError(vxMovieErrBadState);
  unsigned index = 0;
  if (!listIndexOf(native.get(), trackNum, index))
    return impl->setLastError(vxMovieErrInvalidArgument, fn, __FILE__, __LINE__, "trackNum");
  // The track number was checked first, so after this call index lies inside propertyCaches.
  impl->updateUserData(native.get());
  for (AutoPtr<UserDataValue> const& v : impl->propertyCaches[index]) {
    UserDataKey const* key = v->getKey();
    // The key's kind is tested before the cast to StringKey, since the cast itself checks nothing.
    if (!key || !key->isStringKey() || std::strcmp(static_cast<StringKey const*>(key)->getName(), name) != 0)
      continue;
    (void)propertyFromValue(v.get(), prop, true);
    // The conversion's result is dropped, so a stored value that has no property type still
    // answers OK. The C functions that hand out names detect this case by the missing name.
    return impl->setLastError(vxMovieErrOk);
  }
  // A name that is not stored is reported as an invalid argument, the same code as a bad track
  // number; the text kept with the error tells them apart.
  return impl->setLastError(vxMovieErrInvalidArgument, fn, __FILE__, __LINE__, "name");
}

// Reads a property by its position in the cached list. Positions come from the order of the
// enumeration and hold for the current copy, so a caller stepping through them should not change
// the set on the way.
VxMovieErr getByIndex(MovieImpl* impl, int trackNum, int at, ZiRozidProperty& prop, char const* fn) {
  MovieNativeRef native(impl);
  if (!native) return impl->setLastError(vxMovieErrBadState);
  unsigned index = 0;
  if (!listIndexOf(native.get(), trackNum, index))
    return impl->setLastError(vxMovieErrInvalidArgument, fn, __FILE__, __LINE__, "trackNum");
  impl->updateUserData(native.get());
  // The reference is taken after the refresh, because resizing propertyCaches may move the lists.
  auto const& list = impl->propertyCaches[index];
  // The sign is tested before the cast, which would turn -1 into a huge number. A list of three
  // accepts 0, 1 and 2.
  if (at < 0 || static_cast<size_t>(at) >= list.size())
    return impl->setLastError(vxMovieErrInvalidArgument, fn, __FILE__, __LINE__, "index");
  (void)propertyFromValue(list[static_cast<size_t>(at)].get(), prop, true);
  return impl->setLastError(vxMovieErrOk);
}

// Counts the entries of the refreshed list. A failure also gives 0, so a caller tells it from an
// empty list by the last error, which is OK for a real count.
int countOf(MovieImpl* impl, int trackNum, char const* fn) {
  MovieNativeRef native(impl);
  if (!native) {
    impl->setLastError(vxMovieErrBadState);
    return 0;
  }
  unsigned index = 0;
  if (!listIndexOf(native.get(), trackNum, index)) {
    impl->setLastError(vxMovieErrInvalidArgument, fn, __FILE__, __LINE__, "trackNum");
    return 0;
  }
  impl->updateUserData(native.get());
  int const n = static_cast<int>(impl->propertyCaches[index].size());
  impl->setLastError(vxMovieErrOk, fn, __FILE__, __LINE__, "%d", n);
  return n;
}

// Stores one property in the native set. The checks run before the set is changed, and a refused
// write leaves the movie unmarked. The caller has made sure that name and value are present.
VxMovieErr setLocal(MovieImpl* impl, int trackNum, ZiRozidProperty const& prop, char const* fn) {
  MovieNativeRef native(impl);
  if (!native) return impl->setLastError(vxMovieErrBadState);
  bool const movie = trackNum == -1;
  unsigned index = 0;
  if (!listIndexOf(native.get(), trackNum, index))
    return impl->setLastError(vxMovieErrInvalidArgument, fn, __FILE__, __LINE__, "trackNum");
  if (!static_cast<MediaObj const*>(native.get())->getDesc().writable)
    return impl->setLastError(vxMovieErrBadState, fn, __FILE__, __LINE__, "can't write");
  AutoPtr<UserDataValue> value(valueFromProperty(prop));
  // The subtraction undoes the offset of listIndexOf: list 3 is track 2 to the native object.
  UserDataSet* set = movie ? native->getUserDataMovie(true) : native->getUserDataTrack(index - 1, true);
  if (!set) return impl->setLastError(vxMovieErrUnknown);
  if (!value.get()) return impl->setLastError(vxMovieErrInternal);
  // A property keeps the kind it was first stored with. Setting it with a type that maps to
  // another kind is refused; deleting it first clears the way, since there is then no stored value
  // to compare.
  UserDataValue const* stored = set->getValue(StringKey(prop.getName()));
  if (stored && stored->getKind() != value->getKind())
    return impl->setLastError(vxMovieErrInvalidArgument, fn, __FILE__, __LINE__, "%s",
                              movie ? "new prop type does not match existing prop type" : "prop");
  OpResult result;
  // The value is moved into the call, so it must not be used afterwards. A false answer can come
  // with or without an error in result, hence the two ways of reporting it.
  if (!set->replace(std::move(value), result)) {
    if (!result) return impl->setLastError(result, fn, __FILE__, __LINE__, false);
    return impl->setLastError(vxMovieErrUnknown);
  }
  // Reached only after a successful replace, so a failed write asks for no flush. The cached list
  // is left alone here; the next read refreshes it.
  movieMarkChanged(impl);
  return impl->setLastError(vxMovieErrOk);
}

// Removes the property with the name in prop; the value and type in prop play no part. Like
// setLocal it marks the movie only once the set has really changed.
VxMovieErr deleteLocal(MovieImpl* impl, int trackNum, ZiRozidProperty const& prop, char const* fn) {
  MovieNativeRef native(impl);
  if (!native) return impl->setLastError(vxMovieErrBadState);
  bool const movie = trackNum == -1;
  unsigned index = 0;
  if (!listIndexOf(native.get(), trackNum, index))
    return impl->setLastError(vxMovieErrInvalidArgument, fn, __FILE__, __LINE__, "trackNum");
  if (movie && !static_cast<MediaObj const*>(native.get())->getDesc().writable)
    return impl->setLastError(vxMovieErrBadState, fn, __FILE__, __LINE__, "can't write");
  UserDataSet* set = movie ? native->getUserDataMovie(false) : native->getUserDataTrack(index - 1, false);
  if (!set) return impl->setLastError(vxMovieErrUnknown);
  OpResult const r = set->remove(StringKey(prop.getName()));
  if (!r) return impl->setLastError(r, fn, __FILE__, __LINE__, false);
  movieMarkChanged(impl);
  return impl->setLastError(vxMovieErrOk);
}

}  // namespace

// ---- Methods ----

VxMovieErr VxMovie::deleteTrackProperty(int trackNum, ZiRozidProperty const& prop) {
  impl_->logFunc("deleteTrackProperty", "%d", trackNum);
  // A name is enough here, since neither the remote call nor deleteLocal looks at the value.
  if (!prop.getName()) return VX_MOVIE_FAIL(impl_, vxMovieErrInvalidArgument, "prop");
  // The remote branch comes before the test of the track number, so a negative number is sent on
  // and judged by the other side.
  if (impl_->isRemote()) {
    deleteTrackProperty_data args = {impl_->getClientId(), impl_->getRemoteHandle(),
                                     const_cast<char*>(prop.getName()), trackNum};
    return movieRemoteCode(impl_, &vxmoviedeletetrackproperty_1, args, __func__);
  }
  // Needed because the shared helper reads -1 as the movie. Without this test, deleting from track
  // -1 would delete the movie's property of that name.
  if (trackNum < 0) return VX_MOVIE_FAIL(impl_, vxMovieErrInvalidArgument, "trackNum");
  return deleteLocal(impl_, trackNum, prop, __func__);
}

VxMovieErr VxMovie::deleteMovieProperty(ZiRozidProperty const& prop) {
  impl_->logFunc("deleteMovieProperty", nullptr);
  if (!hasNameAndValue(prop)) return VX_MOVIE_FAIL(impl_, vxMovieErrInvalidArgument, "prop");
  if (impl_->isRemote()) {
    string_data args = {impl_->getClientId(), impl_->getRemoteHandle(), const_cast<char*>(prop.getName())};
    return movieRemoteCode(impl_, &vxmoviedeletemovieproperty_1, args, __func__);
  }
  return deleteLocal(impl_, -1, prop, __func__);
}

VxMovieErr VxMovie::setTrackProperty(int trackNum, ZiRozidProperty const& prop) {
  impl_->logFunc("setTrackProperty", "%d", trackNum);
  if (!hasNameAndValue(prop)) return VX_MOVIE_FAIL(impl_, vxMovieErrInvalidArgument, "prop");
  if (impl_->isRemote()) {
    // The wire struct points into prop, which stays alive because the caller holds it until this
    // method returns.
    setTrackProperty_data args = {impl_->getClientId(), impl_->getRemoteHandle(), trackNum, wireOf(prop)};
    return movieRemoteCode(impl_, &vxmoviesettrackproperty_1, args, __func__);
  }
  // Keeps track -1 from being written to the movie's own set.
  if (trackNum < 0) return VX_MOVIE_FAIL(impl_, vxMovieErrInvalidArgument, "trackNum");
  return setLocal(impl_, trackNum, prop, __func__);
}

VxMovieErr VxMovie::setMovieProperty(ZiRozidProperty const& prop) {
  impl_->logFunc("setMovieProperty", nullptr);
  if (!hasNameAndValue(prop)) return VX_MOVIE_FAIL(impl_, vxMovieErrInvalidArgument, "prop");
  if (impl_->isRemote()) {
    setMovieProperty_data args = {impl_->getClientId(), impl_->getRemoteHandle(), wireOf(prop)};
    return movieRemoteCode(impl_, &vxmoviesetmovieproperty_1, args, __func__);
  }
  return setLocal(impl_, -1, prop, __func__);
}

VxMovieErr VxMovie::getTrackProperty(int trackNum, char const* name, ZiRozidProperty& prop) const {
  // A null name is logged as empty text, because formatting a null pointer with %s is undefined;
  // it is refused just after.
  impl_->logFunc("getTrackProperty", "%d,%s", trackNum, name ? name : "");
  if (!name) return VX_MOVIE_FAIL(impl_, vxMovieErrInvalidArgument, "name");
  if (impl_->isRemote()) {
    getTrackPropertyByName_data args = {impl_->getClientId(), impl_->getRemoteHandle(), trackNum,
                                        const_cast<char*>(name)};
    propertyAndErrCode_out reply;
    // XDR decoding allocates memory for a pointer that is null and writes through one that is not,
    // so the reply has to start zeroed.
    std::memset(&reply, 0, sizeof reply);
    if (VxMovieErr const failed =
            impl_->remoteCall(&vxmoviegettrackpropertybyname_1, &args, &reply, __func__, __LINE__))
      return failed;
    // takeReply copies the result into prop, frees the reply and stores the last error, so nothing
    // is left to do here.
    return takeReply(impl_, reply, prop);
  }
  if (trackNum < 0) return VX_MOVIE_FAIL(impl_, vxMovieErrInvalidArgument, "trackNum");
  return getByName(impl_, trackNum, name, prop, __func__);
}

VxMovieErr VxMovie::getMovieProperty(char const* name, ZiRozidProperty& prop) const {
  impl_->logFunc("getMovieProperty", "%s", name ? name : "");
  if (!name) return VX_MOVIE_FAIL(impl_, vxMovieErrInvalidArgument, "name");
  if (impl_->isRemote()) {
    string_data args = {impl_->getClientId(), impl_->getRemoteHandle(), const_cast<char*>(name)};
    propertyAndErrCode_out reply;
    std::memset(&reply, 0, sizeof reply);
    if (VxMovieErr const failed =
            impl_->remoteCall(&vxmoviegetmoviepropertybyname_1, &args, &reply, __func__, __LINE__))
      return failed;
    return takeReply(impl_, reply, prop);
  }
  return getByName(impl_, -1, name, prop, __func__);
}

// The index is not checked here: the remote side gets it as it is, and locally getByIndex tests it
// against the refreshed list.
VxMovieErr VxMovie::getTrackProperty(int trackNum, int index, ZiRozidProperty& prop) const {
  impl_->logFunc("getTrackProperty", "%d", trackNum);
  if (impl_->isRemote()) {
    getTrackPropertyByIndex_data args = {impl_->getClientId(), impl_->getRemoteHandle(), trackNum, index};
    propertyAndErrCode_out reply;
    std::memset(&reply, 0, sizeof reply);
    if (VxMovieErr const failed =
            impl_->remoteCall(&vxmoviegettrackpropertybyindex_1, &args, &reply, __func__, __LINE__))
      return failed;
    return takeReply(impl_, reply, prop);
  }
  if (trackNum < 0) return VX_MOVIE_FAIL(impl_, vxMovieErrInvalidArgument, "trackNum");
  return getByIndex(impl_, trackNum, index, prop, __func__);
}

VxMovieErr VxMovie::getMovieProperty(int index, ZiRozidProperty& prop) const {
  impl_->logFunc("getMovieProperty", "%d", index);
  if (impl_->isRemote()) {
    index_data args = {impl_->getClientId(), impl_->getRemoteHandle(), index};
    propertyAndErrCode_out reply;
    std::memset(&reply, 0, sizeof reply);
    if (VxMovieErr const failed =
            impl_->remoteCall(&vxmoviegetmoviepropertybyindex_1, &args, &reply, __func__, __LINE__))
      return failed;
    return takeReply(impl_, reply, prop);
  }
  return getByIndex(impl_, -1, index, prop, __func__);
}

int VxMovie::getTrackPropertyCount(int trackNum) const {
  impl_->logFunc("getTrackPropertyCount", "%d", trackNum);
  if (impl_->isRemote()) {
    // The track number travels in the index field of the general index arguments.
    index_data args = {impl_->getClientId(), impl_->getRemoteHandle(), trackNum};
    int reply = 0;
    // A failed call gives 0, as a track without properties does.
    if (impl_->remoteCall(&vxmoviegettrackpropertycount_1, &args, &reply, __func__, __LINE__)) return 0;
    return reply;
  }
  // Without this test -1 would give the number of the movie's own properties.
  if (trackNum < 0) {
    VX_MOVIE_FAIL(impl_, vxMovieErrInvalidArgument, "trackNum");
    return 0;
  }
  return countOf(impl_, trackNum, __func__);
}

int VxMovie::getMoviePropertyCount() const {
  impl_->logFunc("getMoviePropertyCount", nullptr);
  if (impl_->isRemote()) {
    handle_data args = {impl_->getClientId(), impl_->getRemoteHandle()};
    int reply = 0;
    if (impl_->remoteCall(&vxmoviegetmoviepropertycount_1, &args, &reply, __func__, __LINE__)) return 0;
    return reply;
  }
  return countOf(impl_, -1, __func__);
}

// ---- C functions ----

namespace {

// Stores an invalid-argument error that names the parameter. It needs a valid movie, so the C
// functions call it after the handle has been resolved.
VxMovieErr propsFail(VxMovie* m, char const* what, char const* fn) {
  return m->getImpl()->setLastError(vxMovieErrInvalidArgument, fn, __FILE__, __LINE__, "%s", what);
}

// The caller's value buffer takes the property's bytes when it holds them.
VxMovieErr copyValueOut(VxMovie* m, ZiRozidProperty const& p, void* value, int* valueSize, ZiRozidPropertyType* type,
                        char const* fn) {
  unsigned const length = p.getValueLength();
  // A negative size is tested before the cast, which would make it look like a very large buffer.
  // For a value of 12 bytes and a size of 8, valueSize becomes 12 and nothing is copied, so the
  // caller can repeat the call with room for 12.
  if (*valueSize < 0 || static_cast<unsigned>(*valueSize) < length) {
    *valueSize = static_cast<int>(length);
    return m->getImpl()->setLastError(vxMovieErrBufferTooSmall, fn, __FILE__, __LINE__, "value");
  }
  // An empty value may have no memory behind it, and memcpy must not be given a null pointer even
  // for zero bytes.
  if (length) std::memcpy(value, p.getValue(), length);
  *valueSize = static_cast<int>(length);
  *type = p.getType();
  return vxMovieErrOk;
}

// Hands out name, value and type together, or none of them: both sizes are tested before the first
// byte is copied. If either buffer is too small, both sizes are reported, so one further call can
// be enough.
VxMovieErr copyNamedOut(VxMovie* m, ZiRozidProperty const& p, char* name, int* nameSize, void* value,
                        int* valueSize, ZiRozidPropertyType* type, char const* fn) {
  // A stored value whose kind has no property type gives a property
  // without a name: nothing of it can be handed out.
  if (!p.getName()) return m->getImpl()->setLastError(vxMovieErrUnknown, fn, __FILE__, __LINE__, "%s",
                                                       "property has no type");
  int const nameLength = static_cast<int>(std::strlen(p.getName()));
  int const length = static_cast<int>(p.getValueLength());
  // The terminating zero needs one more byte than the length. A name of 5 characters fits a size
  // of 6 but not of 5, while the size reported is 5, so the caller has to add one when making
  // room.
  if (*nameSize <= nameLength) {
    *nameSize = nameLength;
    *valueSize = length;
    return m->getImpl()->setLastError(vxMovieErrBufferTooSmall, fn, __FILE__, __LINE__, "name");
  }
  // The comparison is signed, so a negative valueSize counts as too small as well.
  if (*valueSize < length) {
    *nameSize = nameLength;
    *valueSize = length;
    return m->getImpl()->setLastError(vxMovieErrBufferTooSmall, fn, __FILE__, __LINE__, "value");
  }
  // The extra byte copies the terminating zero, which nameSize does not count.
  std::memcpy(name, p.getName(), static_cast<size_t>(nameLength) + 1);
  *nameSize = nameLength;
  if (length) std::memcpy(value, p.getValue(), static_cast<size_t>(length));
  *valueSize = length;
  *type = p.getType();
  return vxMovieErrOk;
}

}  // namespace

extern "C" {

VxMovieErr vxMovieDeleteTrackProperty(VxMovieHandle movie, int trackNum, char const* name) {
  VxMovie* m = VxMovie::castFrom(movie);
  // Without a movie there is nowhere to keep a last error, so the code is just returned.
  if (!m) return vxMovieErrInvalidHandle;
  // Empty names are refused here; the C++ method behind this call tests for null alone.
  if (!name || !*name) return propsFail(m, "name", __func__);
  return m->deleteTrackProperty(trackNum, ZiRozidProperty(name, 0));
}

VxMovieErr vxMovieDeleteMovieProperty(VxMovieHandle movie, char const* name) {
  VxMovie* m = VxMovie::castFrom(movie);
  if (!m) return vxMovieErrInvalidHandle;
  if (!name || !*name) return propsFail(m, "name", __func__);
  return m->deleteMovieProperty(ZiRozidProperty(name, 0));
}

VxMovieErr vxMovieSetTrackProperty(VxMovieHandle movie, int trackNum, char const* name, char const* value) {
  VxMovie* m = VxMovie::castFrom(movie);
  if (!m) return vxMovieErrInvalidHandle;
  if (!name || !*name) return propsFail(m, "name", __func__);
  if (!value) return propsFail(m, "value", __func__);
  // This form takes the value as plain text. Bytes with a length and a type of their own go
  // through the variant ending in AndType.
  return m->setTrackProperty(trackNum, ZiRozidProperty(name, value));
}

VxMovieErr vxMovieSetMovieProperty(VxMovieHandle movie, char const* name, char const* value) {
  VxMovie* m = VxMovie::castFrom(movie);
  if (!m) return vxMovieErrInvalidHandle;
  if (!name || !*name) return propsFail(m, "name", __func__);
  if (!value) return propsFail(m, "value", __func__);
  return m->setMovieProperty(ZiRozidProperty(name, value));
}

VxMovieErr vxMovieSetTrackPropertyAndType(VxMovieHandle movie, int trackNum, char const* name, void const* value,
                                          unsigned valueLength, ZiRozidPropertyType type) {
  VxMovie* m = VxMovie::castFrom(movie);
  if (!m) return vxMovieErrInvalidHandle;
  if (!name || !*name) return propsFail(m, "name", __func__);
  if (!value) return propsFail(m, "value", __func__);
  // The length comes from the caller, so the value need not end in a zero. Whether the type agrees
  // with a stored property is decided later, in setLocal for a local movie.
  return m->setTrackProperty(trackNum, ZiRozidProperty(name, value, valueLength, type));
}

VxMovieErr vxMovieSetMoviePropertyAndType(VxMovieHandle movie, char const* name, void const* value,
                                          unsigned valueLength, ZiRozidPropertyType type) {
  VxMovie* m = VxMovie::castFrom(movie);
  if (!m) return vxMovieErrInvalidHandle;
  if (!name || !*name) return propsFail(m, "name", __func__);
  if (!value) return propsFail(m, "value", __func__);
  return m->setMovieProperty(ZiRozidProperty(name, value, valueLength, type));
}

VxMovieErr vxMovieGetTrackPropertyByName(VxMovieHandle movie, int trackNum, char const* name, void* value,
                                         int* valueSize, ZiRozidPropertyType* type) {
  VxMovie* m = VxMovie::castFrom(movie);
  if (!m) return vxMovieErrInvalidHandle;
  if (!value) return propsFail(m, "value", __func__);
  if (!valueSize) return propsFail(m, "valueSize", __func__);
  if (!type) return propsFail(m, "type", __func__);
  ZiRozidProperty p;
  // The name is not tested here because the method refuses null itself. On a failure the three
  // output parameters keep their contents.
  if (VxMovieErr const code = m->getTrackProperty(trackNum, name, p)) return code;
  return copyValueOut(m, p, value, valueSize, type, __func__);
}

VxMovieErr vxMovieGetMoviePropertyByName(VxMovieHandle movie, char const* name, void* value, int* valueSize,
                                         ZiRozidPropertyType* type) {
  VxMovie* m = VxMovie::castFrom(movie);
  if (!m) return vxMovieErrInvalidHandle;
  if (!value) return propsFail(m, "value", __func__);
  if (!valueSize) return propsFail(m, "valueSize", __func__);
  if (!type) return propsFail(m, "type", __func__);
  ZiRozidProperty p;
  if (VxMovieErr const code = m->getMovieProperty(name, p)) return code;
  // The bytes must be copied out before p goes out of scope at the end of this function.
  return copyValueOut(m, p, value, valueSize, type, __func__);
}

VxMovieErr vxMovieGetTrackProperty(VxMovieHandle movie, int trackNum, int index, char* name, int* nameSize,
                                   void* value, int* valueSize, ZiRozidPropertyType* type) {
  VxMovie* m = VxMovie::castFrom(movie);
  if (!m) return vxMovieErrInvalidHandle;
  // The buffers are required even for a size query: pass real pointers with sizes of 0 to learn
  // the lengths.
  if (!name) return propsFail(m, "name", __func__);
  if (!nameSize) return propsFail(m, "nameSize", __func__);
  if (!value) return propsFail(m, "value", __func__);
  if (!valueSize) return propsFail(m, "valueSize", __func__);
  if (!type) return propsFail(m, "type", __func__);
  ZiRozidProperty p;
  if (VxMovieErr const code = m->getTrackProperty(trackNum, index, p)) return code;
  return copyNamedOut(m, p, name, nameSize, value, valueSize, type, __func__);
}

VxMovieErr vxMovieGetMovieProperty(VxMovieHandle movie, int index, char* name, int* nameSize, void* value,
                                   int* valueSize, ZiRozidPropertyType* type) {
  VxMovie* m = VxMovie::castFrom(movie);
  if (!m) return vxMovieErrInvalidHandle;
  if (!name) return propsFail(m, "name", __func__);
  if (!nameSize) return propsFail(m, "nameSize", __func__);
  if (!value) return propsFail(m, "value", __func__);
  if (!valueSize) return propsFail(m, "valueSize", __func__);
  if (!type) return propsFail(m, "type", __func__);
  ZiRozidProperty p;
  if (VxMovieErr const code = m->getMovieProperty(index, p)) return code;
  return copyNamedOut(m, p, name, nameSize, value, valueSize, type, __func__);
}

int vxMovieGetTrackPropertyCount(VxMovieHandle movie, int trackNum) {
  VxMovie* m = VxMovie::castFrom(movie);
  // A bad handle gives 0 without storing an error, so it looks like a track that has no
  // properties.
  return m ? m->getTrackPropertyCount(trackNum) : 0;
}

int vxMovieGetMoviePropertyCount(VxMovieHandle movie) {
  VxMovie* m = VxMovie::castFrom(movie);
  return m ? m->getMoviePropertyCount() : 0;
}

}  // extern "C"
