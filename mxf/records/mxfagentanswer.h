// A media agent that answers a property with a number. The agent property
// interface answers only yes or no; an agent that meters what a reader
// costs (the read operations of an essence scan step, of a GXF fill) and
// may refuse more therefore also implements MediaAgentAnswer, whose answer
// is a number (0 not handled, 1 accepted, 2 refused). Any other agent is
// told through its setProperty and cannot refuse; the null agent is not
// asked.
#pragma once

#include "mediaagent.h"

class MediaAgentAnswer {
public:
  enum Answer : unsigned { notHandled = 0, accepted = 1, refused = 2 };
  virtual ~MediaAgentAnswer() = default;
  virtual unsigned answerProperty(GenericProperty<MediaAgentPropId> const& p) = 0;
};
