/* A host written in C: it loads the library at run time, finds the C entries by name and runs
 * the session of the example C host (examples/host-c/session.c) through them alone, with no C++
 * run-time of its own. Every result it gets goes to the output file, one line each, for the test
 * that runs it to compare; a result that is plainly wrong ends it with a nonzero exit status.
 *
 * Usage: test_c_host LIBRARY OUTPUT */
#include "repman/repman_c.h"
#include "session.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
typedef HMODULE library_handle;
static library_handle open_library(const char* path) { return LoadLibraryA(path); }
static void* find_entry(library_handle library, const char* name) {
    /* GetProcAddress hands out a function address as FARPROC; a union carries it over. */
    union {
        FARPROC procedure;
        void* pointer;
    } entry;
    entry.procedure = GetProcAddress(library, name);
    return entry.pointer;
}
static void close_library(library_handle library) { FreeLibrary(library); }
#else
#include <dlfcn.h>
typedef void* library_handle;
static library_handle open_library(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static void* find_entry(library_handle library, const char* name) { return dlsym(library, name); }
static void close_library(library_handle library) { dlclose(library); }
#endif

typedef int32_t(REPMAN_C_CALL* start_fn)(void);
typedef int32_t(REPMAN_C_CALL* set_text_fn)(const char*);
typedef int32_t(REPMAN_C_CALL* get_text_fn)(char*, uint32_t, uint32_t*);
typedef int32_t(REPMAN_C_CALL* get_list_fn)(char*, uint32_t, uint32_t*, int32_t*);
typedef int32_t(REPMAN_C_CALL* set_number_fn)(int32_t);
typedef int32_t(REPMAN_C_CALL* get_number_fn)(int32_t*);
typedef int32_t(REPMAN_C_CALL* get_switch_fn)(int32_t, int32_t*);
typedef int32_t(REPMAN_C_CALL* directory_fn)(double, char*, uint32_t, uint32_t*);
typedef int32_t(REPMAN_C_CALL* name_fn)(double, const repman_host_object*, const char*, const char*, const char*,
                                        const char*, int32_t, char*, uint32_t, uint32_t*);
typedef int32_t(REPMAN_C_CALL* accounting_info_fn)(const char*, const char*, const char*, const char*);
typedef int32_t(REPMAN_C_CALL* record_fn)(const char*, const char*, double, double, int32_t, const char*,
                                          const char*, const char*, const char*, const char*);
typedef int32_t(REPMAN_C_CALL* headers_fn)(const char*, const char*, const char*, const char*, const char*);
typedef int32_t(REPMAN_C_CALL* extensions_fn)(const char* const*, int32_t);
typedef int32_t(REPMAN_C_CALL* index_fn)(double, const char*);

static library_handle g_library;
static FILE* g_report;

/* The address of each entry, looked up by its plain name. */
static start_fn found_repman_start;
static set_text_fn found_repman_set_root_path;
static get_text_fn found_repman_get_root_path;
static directory_fn found_repman_get_report_directory;
static set_text_fn found_repman_set_client;
static name_fn found_repman_make_report_file_name;
static get_switch_fn found_repman_get_reporting;
static set_number_fn found_repman_enable_reporting;
static set_number_fn found_repman_disable_reporting;
static get_number_fn found_repman_get_show_report_views;
static start_fn found_repman_show_report_views_on;
static start_fn found_repman_show_report_views_off;
static accounting_info_fn found_repman_set_accounting_info;
static get_list_fn found_repman_get_accounting_info;
static record_fn found_repman_write_accounting_record;
static headers_fn found_repman_set_index_headers;
static get_list_fn found_repman_get_index_headers;
static set_number_fn found_repman_set_storage_data_gap;
static get_number_fn found_repman_get_storage_data_gap;
static set_number_fn found_repman_set_index_update;
static get_number_fn found_repman_get_index_update;
static set_text_fn found_repman_set_index_path;
static get_text_fn found_repman_get_index_path;
static extensions_fn found_repman_set_index_extensions;
static get_list_fn found_repman_get_index_extensions;
static index_fn found_repman_generate_index;

static void find(void* target, size_t size, const char* name) {
    /* Function pointers and object pointers differ in C; the entry's address is copied across. */
    void* address = find_entry(g_library, name);
    if (address == NULL) {
        fprintf(g_report, "missing %s\n", name);
        fclose(g_report);
        exit(3);
    }
    memcpy(target, &address, size);
}
#define FIND(name) find(&found_##name, sizeof found_##name, #name)

static void find_entries(void) {
    FIND(repman_start);
    FIND(repman_set_root_path);
    FIND(repman_get_root_path);
    FIND(repman_get_report_directory);
    FIND(repman_set_client);
    FIND(repman_make_report_file_name);
    FIND(repman_get_reporting);
    FIND(repman_enable_reporting);
    FIND(repman_disable_reporting);
    FIND(repman_get_show_report_views);
    FIND(repman_show_report_views_on);
    FIND(repman_show_report_views_off);
    FIND(repman_set_accounting_info);
    FIND(repman_get_accounting_info);
    FIND(repman_write_accounting_record);
    FIND(repman_set_index_headers);
    FIND(repman_get_index_headers);
    FIND(repman_set_storage_data_gap);
    FIND(repman_get_storage_data_gap);
    FIND(repman_set_index_update);
    FIND(repman_get_index_update);
    FIND(repman_set_index_path);
    FIND(repman_get_index_path);
    FIND(repman_set_index_extensions);
    FIND(repman_get_index_extensions);
    FIND(repman_generate_index);
}

/* The session calls the entries by their plain names; here each name stands for the address
 * found above, so the session runs through the looked-up entries alone. */
#define repman_start (*found_repman_start)
#define repman_set_root_path (*found_repman_set_root_path)
#define repman_get_root_path (*found_repman_get_root_path)
#define repman_get_report_directory (*found_repman_get_report_directory)
#define repman_set_client (*found_repman_set_client)
#define repman_make_report_file_name (*found_repman_make_report_file_name)
#define repman_get_reporting (*found_repman_get_reporting)
#define repman_enable_reporting (*found_repman_enable_reporting)
#define repman_disable_reporting (*found_repman_disable_reporting)
#define repman_get_show_report_views (*found_repman_get_show_report_views)
#define repman_show_report_views_on (*found_repman_show_report_views_on)
#define repman_show_report_views_off (*found_repman_show_report_views_off)
#define repman_set_accounting_info (*found_repman_set_accounting_info)
#define repman_get_accounting_info (*found_repman_get_accounting_info)
#define repman_write_accounting_record (*found_repman_write_accounting_record)
#define repman_set_index_headers (*found_repman_set_index_headers)
#define repman_get_index_headers (*found_repman_get_index_headers)
#define repman_set_storage_data_gap (*found_repman_set_storage_data_gap)
#define repman_get_storage_data_gap (*found_repman_get_storage_data_gap)
#define repman_set_index_update (*found_repman_set_index_update)
#define repman_get_index_update (*found_repman_get_index_update)
#define repman_set_index_path (*found_repman_set_index_path)
#define repman_get_index_path (*found_repman_get_index_path)
#define repman_set_index_extensions (*found_repman_set_index_extensions)
#define repman_get_index_extensions (*found_repman_get_index_extensions)
#define repman_generate_index (*found_repman_generate_index)
#include "session.c"

int main(int argc, char** argv) {
    int failures;
    if (argc != 3) return 2;
    g_report = fopen(argv[2], "w");
    if (g_report == NULL) return 2;
    g_library = open_library(argv[1]);
    if (g_library == NULL) {
        fprintf(g_report, "cannot load %s\n", argv[1]);
        fclose(g_report);
        return 3;
    }
    find_entries();
    failures = host_c_session(g_report);
    close_library(g_library);
    fprintf(g_report, "failures %d\n", failures);
    fclose(g_report);
    return failures == 0 ? 0 : 1;
}
