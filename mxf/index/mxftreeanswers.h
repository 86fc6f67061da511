// The index floor's answers to what the node tree asks of the floors above
// it (mxf/tree/mxftreecalls.h), installed as their file loads.
#pragma once

// The link anchor of those answers: the media object's anchor calls it, so
// a static link that keeps the format keeps the answers.
void forceLinkMxfTreeAnswers();
