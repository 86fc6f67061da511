// Sample validation: with any bit of mediaValidate set, every sample the
// media file lists read or write is checked by a private copy of its clip
// (one per clip parameter identity, in a media object of its own) and the
// check's text is logged as a "Val:" line.
#pragma once

#include "foundation/autoptr.h"
#include "foundation/autorefptr.h"
#include "foundation/dlinkedlist.h"
#include "foundation/locks.h"
#include "foundation/msgclamp.h"
#include "mediaobj.h"
#include "streams/obuf.h"

class MediaClipDesc;
class MediaIoBuf;
class MediaSampleInMovie;

class MediaValidator {
public:
  class Validator {
  public:
    // Builds the validation copy of the clip; without a writer of its file
    // type it checks nothing.
    explicit Validator(MediaClipDesc& clip);
    ~Validator();
    Validator(Validator const&) = delete;
    Validator& operator=(Validator const&) = delete;

    // The validation clip's check of the buffer; null without a clip.
    AutoPtr<char> validate(MediaIoBuf const& buffer);
    AutoPtr<char> validate(vendrix_OBUF* buffer);

    unsigned getParamId() const { return paramId_; }
    MediaClipDesc* getClip() const { return clip_; }
    DLinkNode<Validator>& getNode() { return node_; }
    Validator* getNext() const { return node_.getNextClient(); }

  private:
    unsigned paramId_;
    AutoReleasePtr<MediaObj> object_;
    MediaClipDesc* clip_ = nullptr;   // owned by object_
    DLinkNode<Validator> node_{*this};
  };

  MediaValidator();
  ~MediaValidator();
  MediaValidator(MediaValidator const&) = delete;
  MediaValidator& operator=(MediaValidator const&) = delete;

  // Checks one sample's bytes; write is true for a write. The result is a
  // log line only.
  void validate(MediaSampleInMovie const& sample, bool write, MediaIoBuf const& buffer);
  void validate(MediaSampleInMovie const& sample, bool write, vendrix_OBUF* buffer);

  // The clip a sample belongs to, through the cache of open objects; null
  // (with a rate-limited message) when there is none. The cache keeps the
  // object open.
  MediaClipDesc* getClip(MediaSampleInMovie const& sample);
  // The validator of the clip's parameter identity, made on first need;
  // the caller holds the validator lock.
  Validator& getValidatorLokd(MediaClipDesc& clip);
  unsigned getValidatorCount() const;

  static MsgClamp s_badValidate;

private:
  // The clip, with the reference to its object left in obj.
  MediaClipDesc* findClip(MediaSampleInMovie const& sample, AutoReleasePtr<MediaObj>& obj);
  template <class Buffer>
  void check(MediaSampleInMovie const& sample, bool write, Buffer buffer);

  DLinkedList<Validator> list_{"mediaValidate", 0};
  mutable VexmarPosix::JMutex lock_;
};

// The process-wide validator, made when the library loads.
extern MediaValidator mediaValidator;
