// The user-data views and property lists a timeline movie and each of its
// tracks own, bound to their owner: the owner gives the name, mode, lock
// and providers the view merges.
#pragma once

#include "timeline/tluserdata.h"
#include "userdata/userdataproperties.h"

namespace Timeline {

class TlMediaObj;
class TlTrackDesc;

// The movie's view: every provider movie's own user data.
class TlMovieUserData : public TlUserData {
public:
  explicit TlMovieUserData(TlMediaObj& movie) : movie(movie) {}
  bool isWritable() const override;
  // "TLUD:<path>".
  AutoPtr<char> getName() const override;
  Mode getMode() const override;
  TlLock& getLok() override;
  void getAllTargetUserData(UserDataVec& out) override;

private:
  TlMediaObj& movie;
};

// A track's view: its provider tracks' user data, in segment order.
class TlTrackUserData : public TlUserData {
public:
  explicit TlTrackUserData(TlTrackDesc& track) : track(track) {}
  bool isWritable() const override;
  // "TLUD:<path>:trk<index>".
  AutoPtr<char> getName() const override;
  Mode getMode() const override;
  TlLock& getLok() override;
  void getAllTargetUserData(UserDataVec& out) override;

private:
  TlTrackDesc& track;
};

// The property lists guard their cache with a lock of their own, not the
// timeline's: refilling the view under them asks the providers, whose
// buffered-I/O completions take the timeline's lock while holding their
// files' locks.
class TlProperties : public UserDataProperties {
public:
  TlLock& getLok() const override { return lok; }

private:
  mutable TlLock lok;
};

class TlMovieProperties : public TlProperties {
public:
  explicit TlMovieProperties(TlMediaObj& movie) : movie(movie) {}
  UserDataSet* getUserData(bool create) override;
  UserDataSet const* getUserData() const override;

private:
  TlMediaObj& movie;
};

class TlTrackProperties : public TlProperties {
public:
  explicit TlTrackProperties(TlTrackDesc& track) : track(track) {}
  UserDataSet* getUserData(bool create) override;
  UserDataSet const* getUserData() const override;

private:
  TlTrackDesc& track;
};

}  // namespace Timeline
