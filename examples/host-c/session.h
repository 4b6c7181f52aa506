/* One session of a C host with the report manager: each group of operations through the C
 * interface (settings, report directory and names, an accounting line, the storage index), each
 * result written to `out`, one line each. */
#ifndef HOST_C_SESSION_H
#define HOST_C_SESSION_H

#include <stdio.h>

/* Runs the session; answers how many results were plainly wrong (0 when all went well). */
int host_c_session(FILE* out);

#endif
