/* The operations of a C host, called by their plain names. The example links the library and
 * calls the entries directly; the C host of the tests compiles this same file with each name
 * standing for the address it looked up at run time. */
#include "session.h"

#include "repman/repman_c.h"

#include <stdlib.h>
#include <string.h>

static int g_failures;
static FILE* g_out;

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

int host_c_session(FILE* out) {
    char text[256];
    char* grown;
    uint32_t needed = 0;
    int32_t count = 0;
    int32_t value = -1;
    const char* patterns[2];
    repman_host_object network;
    repman_host_object station;
    repman_host_object rover;

    g_out = out;
    g_failures = 0;

    /* Before the start the manager is not reachable. */
    check(repman_set_root_path("D:\\Data") == REPMAN_ERROR, "set before start");
    fprintf(out, "start %d\n", (int)repman_start());

    /* Settings. */
    check(repman_set_root_path("D:\\Data") == REPMAN_OK, "set root");
    check(repman_set_root_path("Data") == REPMAN_ERROR, "relative root refused");
    check(repman_get_root_path(text, sizeof text, &needed) == REPMAN_OK, "get root");
    fprintf(out, "root %s (%u bytes)\n", text, (unsigned)needed);
    check(repman_enable_reporting(REPMAN_REPORT_STORAGE_INDEX) == REPMAN_OK, "enable");
    check(repman_enable_reporting(REPMAN_REPORT_STORAGE_00INDEX) == REPMAN_OK, "enable");
    check(repman_enable_reporting(REPMAN_REPORT_TYPE_COUNT) == REPMAN_ERROR, "enable 13 refused");
    check(repman_get_reporting(REPMAN_REPORT_STORAGE_INDEX, &value) == REPMAN_OK, "get switch");
    fprintf(out, "storage index switch %d\n", (int)value);
    check(repman_disable_reporting(REPMAN_REPORT_ALARM) == REPMAN_OK, "disable");
    check(repman_show_report_views_on() == REPMAN_OK, "views on");
    check(repman_get_show_report_views(&value) == REPMAN_OK, "get views");
    fprintf(out, "report views %d\n", (int)value);
    check(repman_show_report_views_off() == REPMAN_OK, "views off");
    check(repman_set_storage_data_gap(7) == REPMAN_OK && repman_get_storage_data_gap(&value) == REPMAN_OK, "gap");
    fprintf(out, "gap %d\n", (int)value);
    check(repman_set_index_update(25) == REPMAN_OK && repman_get_index_update(&value) == REPMAN_OK, "update");
    fprintf(out, "update %d\n", (int)value);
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
    fprintf(out, "directory %s\n", grown != NULL ? grown : "");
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
    fprintf(out, "name %s\n", text);
    check(repman_make_report_file_name(march5th2004, &rover, NULL, NULL, "Daily", "xml", 1, text, sizeof text,
                                       &needed) == REPMAN_OK,
          "name from object");
    fprintf(out, "name %s\n", text);
    check(repman_make_report_file_name(march5th2004, &rover, "Status", NULL, NULL, "xml", 0, text, 5, &needed) ==
                  REPMAN_ERROR &&
              text[0] == '\0',
          "name too long for 5 bytes");
    fprintf(out, "name needs %u bytes\n", (unsigned)needed);

    /* An accounting line. */
    check(repman_write_accounting_record("(XYZ)", "A", march5th2004Earlier, march5th2004, 42, "B", "C", "D", "E",
                                         "") == REPMAN_OK,
          "accounting record");

    /* An index of the store directory. */
    check(repman_set_index_path("E:\\Store\\") == REPMAN_OK, "set index path");
    check(repman_get_index_path(text, sizeof text, &needed) == REPMAN_OK, "get index path");
    fprintf(out, "index path %s\n", text);
    fprintf(out, "index %d\n", (int)repman_generate_index(march5th2004, "C host"));

    /* A client of its own, saved at unload. */
    check(repman_set_client("Station7") == REPMAN_OK, "client");
    check(repman_set_index_update(33) == REPMAN_OK, "client update");
    check(repman_set_client(NULL) == REPMAN_ERROR, "null client refused");
    return g_failures;
}
