/* A host written in C: it loads the library at run time, finds the C entries by name and runs
 * each group of operations through them alone, with no C++ run-time of its own. Every result it
 * gets goes to the output file, one line each, for the test that runs it to compare; a result
 * that is plainly wrong ends it with a nonzero exit status.
 *
 * Usage: test_c_host LIBRARY OUTPUT */
#include "repman/repman_c.h"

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
static FILE* g_out;
static int g_failures;

static void* entry(const char* name) {
    void* found = find_entry(g_library, name);
    if (found == NULL) {
        fprintf(g_out, "missing %s\n", name);
        fclose(g_out);
        exit(3);
    }
    return found;
}

/* Function pointers and object pointers differ in C; the entry's address is copied across. */
#define ENTRY(type, name) \
    type name;            \
    {                     \
        void* address = entry(#name); \
        memcpy(&name, &address, sizeof name); \
    }

static void check(int condition, const char* what) {
    if (!condition) {
        fprintf(g_out, "FAILED %s\n", what);
        ++g_failures;
    }
}

/* Writes a text list as "label: a|b|c". */
static void print_list(const char* label, const char* buffer, int32_t count) {
    int32_t i;
    fprintf(g_out, "%s:", label);
    for (i = 0; i < count; ++i) {
        fprintf(g_out, "%s%s", i == 0 ? " " : "|", buffer);
        buffer += strlen(buffer) + 1;
    }
    fprintf(g_out, "\n");
}

/* 5 March 2004 11:00:00 and 10:20:30.7 as library times. */
static const double march5th2004 = 1078484400.0;
static const double march5th2004Earlier = 1078482030.7;

int main(int argc, char** argv) {
    char text[256];
    char* grown;
    uint32_t needed = 0;
    int32_t count = 0;
    int32_t value = -1;
    const char* patterns[2];
    repman_host_object network;
    repman_host_object station;
    repman_host_object rover;

    if (argc != 3) return 2;
    g_out = fopen(argv[2], "w");
    if (g_out == NULL) return 2;
    g_library = open_library(argv[1]);
    if (g_library == NULL) {
        fprintf(g_out, "cannot load %s\n", argv[1]);
        fclose(g_out);
        return 3;
    }

    {
        ENTRY(start_fn, repman_start)
        ENTRY(set_text_fn, repman_set_root_path)
        ENTRY(get_text_fn, repman_get_root_path)
        ENTRY(directory_fn, repman_get_report_directory)
        ENTRY(set_text_fn, repman_set_client)
        ENTRY(name_fn, repman_make_report_file_name)
        ENTRY(get_switch_fn, repman_get_reporting)
        ENTRY(set_number_fn, repman_enable_reporting)
        ENTRY(set_number_fn, repman_disable_reporting)
        ENTRY(get_number_fn, repman_get_show_report_views)
        ENTRY(start_fn, repman_show_report_views_on)
        ENTRY(start_fn, repman_show_report_views_off)
        ENTRY(accounting_info_fn, repman_set_accounting_info)
        ENTRY(get_list_fn, repman_get_accounting_info)
        ENTRY(record_fn, repman_write_accounting_record)
        ENTRY(headers_fn, repman_set_index_headers)
        ENTRY(get_list_fn, repman_get_index_headers)
        ENTRY(set_number_fn, repman_set_storage_data_gap)
        ENTRY(get_number_fn, repman_get_storage_data_gap)
        ENTRY(set_number_fn, repman_set_index_update)
        ENTRY(get_number_fn, repman_get_index_update)
        ENTRY(set_text_fn, repman_set_index_path)
        ENTRY(get_text_fn, repman_get_index_path)
        ENTRY(extensions_fn, repman_set_index_extensions)
        ENTRY(get_list_fn, repman_get_index_extensions)
        ENTRY(index_fn, repman_generate_index)

        /* Before the start the manager is not reachable. */
        check(repman_set_root_path("D:\\Data") == REPMAN_ERROR, "set before start");
        fprintf(g_out, "start %d\n", (int)repman_start());

        /* Settings. */
        check(repman_set_root_path("D:\\Data") == REPMAN_OK, "set root");
        check(repman_set_root_path("Data") == REPMAN_ERROR, "relative root refused");
        check(repman_get_root_path(text, sizeof text, &needed) == REPMAN_OK, "get root");
        fprintf(g_out, "root %s (%u bytes)\n", text, (unsigned)needed);
        check(repman_enable_reporting(REPMAN_REPORT_STORAGE_INDEX) == REPMAN_OK, "enable");
        check(repman_enable_reporting(REPMAN_REPORT_STORAGE_00INDEX) == REPMAN_OK, "enable");
        check(repman_enable_reporting(REPMAN_REPORT_TYPE_COUNT) == REPMAN_ERROR, "enable 13 refused");
        check(repman_get_reporting(REPMAN_REPORT_STORAGE_INDEX, &value) == REPMAN_OK, "get switch");
        fprintf(g_out, "storage index switch %d\n", (int)value);
        check(repman_disable_reporting(REPMAN_REPORT_ALARM) == REPMAN_OK, "disable");
        check(repman_show_report_views_on() == REPMAN_OK, "views on");
        check(repman_get_show_report_views(&value) == REPMAN_OK, "get views");
        fprintf(g_out, "report views %d\n", (int)value);
        check(repman_show_report_views_off() == REPMAN_OK, "views off");
        check(repman_set_storage_data_gap(7) == REPMAN_OK && repman_get_storage_data_gap(&value) == REPMAN_OK,
              "gap");
        fprintf(g_out, "gap %d\n", (int)value);
        check(repman_set_index_update(25) == REPMAN_OK && repman_get_index_update(&value) == REPMAN_OK, "update");
        fprintf(g_out, "update %d\n", (int)value);
        check(repman_set_accounting_info("S", "L", "M", "K") == REPMAN_OK, "set accounting");
        check(repman_get_accounting_info(text, sizeof text, &needed, &count) == REPMAN_OK, "get accounting");
        print_list("accounting", text, count);
        check(repman_set_index_headers("Network", "Data", "", "", "Operator") == REPMAN_OK, "set headers");
        check(repman_get_index_headers(text, sizeof text, &needed, &count) == REPMAN_OK, "get headers");
        print_list("headers", text, count);
        patterns[0] = "*.??o";
        patterns[1] = "*.*";
        check(repman_set_index_extensions(patterns, 2) == REPMAN_OK, "set extensions");
        check(repman_get_index_extensions(text, sizeof text, &needed, &count) == REPMAN_OK, "get extensions");
        print_list("extensions", text, count);

        /* A text asked for by its size first, then fetched into a buffer of exactly that size. */
        check(repman_get_report_directory(march5th2004, NULL, 0, &needed) == REPMAN_ERROR, "size query");
        grown = (char*)malloc(needed);
        check(grown != NULL && repman_get_report_directory(march5th2004, grown, needed, &needed) == REPMAN_OK,
              "directory");
        fprintf(g_out, "directory %s\n", grown != NULL ? grown : "");
        free(grown);

        /* Report names: Rover below the instrument North. */
        network.name = "Network";
        network.label = NULL;
        network.parent = NULL;
        station.name = "Station";
        station.label = "North";
        station.parent = &network;
        rover.name = "Rover";
        rover.label = NULL;
        rover.parent = &station;
        check(repman_make_report_file_name(march5th2004, &rover, "Status", NULL, NULL, "xml", 0, text, sizeof text,
                                           &needed) == REPMAN_OK,
              "name");
        fprintf(g_out, "name %s\n", text);
        check(repman_make_report_file_name(march5th2004, &rover, NULL, NULL, "Daily", "xml", 1, text, sizeof text,
                                           &needed) == REPMAN_OK,
              "name from object");
        fprintf(g_out, "name %s\n", text);
        check(repman_make_report_file_name(march5th2004, &rover, "Status", NULL, NULL, "xml", 0, text, 5,
                                           &needed) == REPMAN_ERROR && text[0] == '\0',
              "name too long for 5 bytes");
        fprintf(g_out, "name needs %u bytes\n", (unsigned)needed);

        /* An accounting line. */
        check(repman_write_accounting_record("(XYZ)", "A", march5th2004Earlier, march5th2004, 42, "B", "C", "D", "E",
                                             "") == REPMAN_OK,
              "accounting record");

        /* An index of the store directory. */
        check(repman_set_index_path("E:\\Store\\") == REPMAN_OK, "set index path");
        check(repman_get_index_path(text, sizeof text, &needed) == REPMAN_OK, "get index path");
        fprintf(g_out, "index path %s\n", text);
        fprintf(g_out, "index %d\n", (int)repman_generate_index(march5th2004, "C host"));

        /* A client of its own, saved at unload. */
        check(repman_set_client("Station7") == REPMAN_OK, "client");
        check(repman_set_index_update(33) == REPMAN_OK, "client update");
        check(repman_set_client(NULL) == REPMAN_ERROR, "null client refused");
    }

    close_library(g_library);
    fprintf(g_out, "failures %d\n", g_failures);
    fclose(g_out);
    return g_failures == 0 ? 0 : 1;
}
