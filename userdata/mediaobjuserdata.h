// The media object's questions to its movie user data, answered here.
#pragma once

// Gives the media object the calls it asks its movie user data through;
// each user data set calls it as it is made.
void installMediaObjUserData();
