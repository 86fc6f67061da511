// The movie procedures of the server.
#include "remote/svcresult.h"

RemoteSvcTable const kMovieSvcTable = {nullptr, 0};
