/* A host written in C: it loads the library at run time, finds the C entries by name and runs
 * the session of the example C host (examples/host-c/session.c) through them alone, with no C++
 * run-time of its own. Every result it gets goes to the output file, one line each, for the test
 * that runs it to compare; a call that did not answer as it should ends it with a nonzero exit
 * status.
 *
 * Usage: test_c_host LIBRARY OUTPUT */
#include "api.h"
#include "session.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
static void* open_library(const char* path) { return (void*)LoadLibraryA(path); }
static void* find_entry(void* library, const char* name) {
    /* GetProcAddress hands out a function address as FARPROC; a union carries it over. */
    union {
        FARPROC procedure;
        void* pointer;
    } entry;
    entry.procedure = GetProcAddress((HMODULE)library, name);
    return entry.pointer;
}
static void close_library(void* library) { FreeLibrary((HMODULE)library); }
#else
#include <dlfcn.h>
static void* open_library(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static void* find_entry(void* library, const char* name) { return dlsym(library, name); }
static void close_library(void* library) { dlclose(library); }
#endif

int main(int argc, char** argv) {
    FILE* report;
    void* library;
    repman_api api;
    const char* missing;
    int failures;
    if (argc != 3) return 2;
    report = fopen(argv[2], "w");
    if (report == NULL) return 2;
    library = open_library(argv[1]);
    if (library == NULL) {
        fprintf(report, "cannot load %s\n", argv[1]);
        fclose(report);
        return 3;
    }
    missing = repman_api_load(&api, find_entry, library);
    if (missing != NULL) {
        fprintf(report, "missing %s\n", missing);
        fclose(report);
        return 3;
    }
    failures = host_c_session(&api, report);
    close_library(library);
    fprintf(report, "failures %d\n", failures);
    fclose(report);
    return failures == 0 ? 0 : 1;
}
