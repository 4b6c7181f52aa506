/* One session of a C host with the report manager: each group of operations through the C
 * interface (settings, report directory and names, an accounting line, the storage index), each
 * result written to `out`, one line each: what a call gave when it succeeded, the library's reason
 * (repman_last_error) when it failed. */
#ifndef HOST_C_SESSION_H
#define HOST_C_SESSION_H

#include <stdio.h>

#include "api.h"

/* Runs the session through `api`, with the root of the reports on D:\Data\ and the store directory
 * E:\Store\ to index; answers how many calls did not answer as they should (0 when all went well). */
int host_c_session(const repman_api* api, FILE* out);

#endif
