// The tree's answers to the calls of the values floor's nodes, local sets
// and values (mxf/values/mxfvaluecalls.h), installed as their file loads.
#pragma once

// The link anchor of those answers: what makes a root or a paging record
// above the records floor names it, as only they make what the calls
// reach.
void forceLinkMxfValueAnswers();
