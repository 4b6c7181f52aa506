/* A C host linked with the library (-lrepman) instead of loading it: the library is loaded before
 * main runs, and the host chooses its settings store in main, before its first call.
 *
 * linked_host STORE ROOT: uses the store STORE, sets the root path ROOT, stops the manager, checks
 * that it answers -1 while stopped, starts it again and prints the root path it loads. */
#define _POSIX_C_SOURCE 200112L
#include <stdio.h>
#include <stdlib.h>

#include "repman/repman_c.h"

static int failed(const char* call) {
    fprintf(stderr, "%s: %s (code %d)\n", call, repman_last_error(), (int)repman_last_error_code());
    return 1;
}

int main(int argc, char** argv) {
    char root[512];
    uint32_t needed = 0;
    if (argc != 3 || setenv("REPMAN_SETTINGS", argv[1], 1) != 0) return 2;
    if (repman_start() != REPMAN_OK) return failed("repman_start");
    if (repman_set_root_path(argv[2]) != REPMAN_OK) return failed("repman_set_root_path");
    if (repman_stop() != REPMAN_OK) return failed("repman_stop");
    if (repman_get_root_path(root, sizeof root, &needed) != REPMAN_ERROR ||
        repman_last_error_code() != REPMAN_NOT_STARTED) {
        fprintf(stderr, "a stopped manager answered\n");
        return 1;
    }
    if (repman_start() != REPMAN_OK) return failed("repman_start again");
    if (repman_get_root_path(root, sizeof root, &needed) != REPMAN_OK) return failed("repman_get_root_path");
    printf("%s\n", root);
    return 0;
}
