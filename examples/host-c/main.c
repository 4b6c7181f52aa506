/* A host written in C, built against the installed package: it loads the library at run time,
 * looks up the C entries by name and runs each group of operations through them, printing what
 * every call gave, or the library's reason when a call failed.
 *
 * Loading the library reads the settings store, so the store is chosen first. Unless the
 * environment names them already, the example gives itself a store and drives in a temporary
 * directory of its own and removes it at the end: REPMAN_SETTINGS (the store), REPMAN_DRIVE_C, D
 * (the reports, D:\Data\) and E (E:\Store\, with one observation file to index). Nothing goes
 * into $HOME. The library is REPMAN_LIBRARY when set, else the one the example was built
 * against, else librepman.so.0 as the system loader finds it.
 *
 * Build it with CMake (CMakeLists.txt, find_package(repman CONFIG)) or with pkg-config
 * (Makefile); it runs from any working directory. Exit status 0 when every call answered as it
 * should. */
#define _XOPEN_SOURCE 700

#include <dlfcn.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "api.h"
#include "session.h"

#ifndef HOST_C_BUILT_AGAINST
#define HOST_C_BUILT_AGAINST ""
#endif

static char scratch[4096]; /* the temporary directory, empty until one is made */

static int make_scratch(void) {
    const char* tmp = getenv("TMPDIR");
    if (scratch[0] != '\0') return 1;
    if (tmp == NULL || tmp[0] == '\0') tmp = "/tmp";
    if ((size_t)snprintf(scratch, sizeof scratch, "%s/repman-host-c.XXXXXX", tmp) >= sizeof scratch ||
        mkdtemp(scratch) == NULL) {
        fprintf(stderr, "host-c: cannot make a temporary directory in %s\n", tmp);
        scratch[0] = '\0';
        return 0;
    }
    return 1;
}

/* Sets `variable` to `name` in the temporary directory unless the environment gives it; a
 * directory is made there when `directory` is nonzero. */
static int own_unless_given(const char* variable, const char* name, int directory) {
    char path[4200];
    const char* given = getenv(variable);
    if (given != NULL && given[0] != '\0') return 1;
    if (!make_scratch()) return 0;
    snprintf(path, sizeof path, "%s/%s", scratch, name);
    if (directory && mkdir(path, 0700) != 0) return 0;
    return setenv(variable, path, 1) == 0;
}

static int own_store_directory(void) {
    char path[4200];
    FILE* data;
    if (getenv("REPMAN_DRIVE_E") != NULL && getenv("REPMAN_DRIVE_E")[0] != '\0') return 1;
    if (!own_unless_given("REPMAN_DRIVE_E", "e", 1)) return 0;
    snprintf(path, sizeof path, "%s/e/Store", scratch);
    if (mkdir(path, 0700) != 0) return 0;
    snprintf(path, sizeof path, "%s/e/Store/a.04o", scratch);
    data = fopen(path, "w");
    if (data == NULL) return 0;
    fputs("observations\n", data);
    return fclose(data) == 0;
}

static int remove_entry(const char* path, const struct stat* status, int kind, struct FTW* walk) {
    (void)status;
    (void)kind;
    (void)walk;
    return remove(path);
}

static void* find_entry(void* library, const char* name) { return dlsym(library, name); }

static void* open_library(void) {
    const char* named = getenv("REPMAN_LIBRARY");
    struct stat status;
    void* library;
    if (named != NULL && named[0] != '\0') {
        library = dlopen(named, RTLD_NOW | RTLD_LOCAL);
        if (library == NULL) fprintf(stderr, "host-c: cannot load %s (REPMAN_LIBRARY): %s\n", named, dlerror());
        return library;
    }
    if (HOST_C_BUILT_AGAINST[0] != '\0' && stat(HOST_C_BUILT_AGAINST, &status) == 0) {
        library = dlopen(HOST_C_BUILT_AGAINST, RTLD_NOW | RTLD_LOCAL);
        if (library == NULL) fprintf(stderr, "host-c: cannot load %s: %s\n", HOST_C_BUILT_AGAINST, dlerror());
        return library;
    }
    library = dlopen("librepman.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "host-c: cannot find the library: %s (set REPMAN_LIBRARY)\n", dlerror());
    }
    return library;
}

int main(void) {
    int failures = 1;
    void* library;
    repman_api api;
    const char* missing;
    if (!own_unless_given("REPMAN_SETTINGS", "settings.sqlite", 0) || !own_unless_given("REPMAN_DRIVE_C", "c", 1) ||
        !own_unless_given("REPMAN_DRIVE_D", "d", 1) || !own_store_directory()) {
        fprintf(stderr, "host-c: cannot set up the temporary directory %s\n", scratch);
    } else if ((library = open_library()) != NULL) {
        missing = repman_api_load(&api, find_entry, library);
        if (missing != NULL) {
            fprintf(stderr, "host-c: the library has no entry %s\n", missing);
        } else {
            failures = host_c_session(&api, stdout);
            printf("failures %d\n", failures);
        }
        /* Unloading saves the settings. */
        dlclose(library);
    }
    if (scratch[0] != '\0') nftw(scratch, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    return failures == 0 ? 0 : 1;
}
