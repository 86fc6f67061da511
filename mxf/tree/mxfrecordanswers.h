// The tree's answers to the calls of the records floor's sparse lists
// (mxf/records/mxfrecordcalls.h), installed as their file loads.
#pragma once

// The link anchor of those answers: the constructors of the index and
// container lists name it, as only a list makes the calls.
void forceLinkMxfRecordAnswers();
