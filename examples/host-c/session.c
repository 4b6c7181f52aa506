/* The operations of a C host, through the entries of the C interface. The example and the C host
 * of the tests both run it, each with the entries it looked up in the library it loaded. */
#include "session.h"

#include <stdlib.h>
#include <string.h>

static const repman_api* g_api;
static FILE* g_out;
static int g_failures;

/* A call that should succeed: true when it did, else its reason is written and counted. */
static int ok(int32_t status, const char* what) {
    if (status == REPMAN_OK) return 1;
    fprintf(g_out, "%s failed: %s\n", what, g_api->last_error());
    ++g_failures;
    return 0;
}

/* A call that the library should refuse: its reason is written. */
static void refused(int32_t status, const char* what) {
    if (status == REPMAN_ERROR) {
        fprintf(g_out, "%s refused: %s\n", what, g_api->last_error());
    } else {
        fprintf(g_out, "%s was not refused\n", what);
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

int host_c_session(const repman_api* api, FILE* out) {
    char text[256];
    char* grown;
    uint32_t needed = 0;
    int32_t count = 0;
    int32_t value = -1;
    const char* patterns[2];
    repman_host_object network;
    repman_host_object station;
    repman_host_object rover;

    g_api = api;
    g_out = out;
    g_failures = 0;

    fprintf(out, "library version %s\n", api->version());
    /* Before the start the manager is not reachable. */
    refused(api->set_root_path("D:\\Data"), "root path before the start");
    if (!ok(api->start(), "start")) return g_failures;
    fprintf(out, "started\n");

    /* Settings. */
    ok(api->set_root_path("D:\\Data"), "set root path");
    refused(api->set_root_path("Data"), "relative root path");
    if (ok(api->get_root_path(text, sizeof text, &needed), "get root path")) {
        fprintf(out, "root %s (%u bytes)\n", text, (unsigned)needed);
    }
    ok(api->enable_reporting(REPMAN_REPORT_STORAGE_INDEX), "switch the HTML index on");
    ok(api->enable_reporting(REPMAN_REPORT_STORAGE_00INDEX), "switch the plain index on");
    refused(api->enable_reporting(REPMAN_REPORT_TYPE_COUNT), "report type 13");
    if (ok(api->get_reporting(REPMAN_REPORT_STORAGE_INDEX, &value), "read the HTML index switch")) {
        fprintf(out, "storage index switch %d\n", (int)value);
    }
    ok(api->disable_reporting(REPMAN_REPORT_ALARM), "switch alarm reports off");
    ok(api->show_report_views_on(), "report views on");
    if (ok(api->get_show_report_views(&value), "read the report views")) fprintf(out, "report views %d\n", (int)value);
    ok(api->show_report_views_off(), "report views off");
    if (ok(api->set_storage_data_gap(7), "set the data gap") &&
        ok(api->get_storage_data_gap(&value), "get the data gap")) {
        fprintf(out, "gap %d\n", (int)value);
    }
    if (ok(api->set_index_update(25), "set the index update") &&
        ok(api->get_index_update(&value), "get the index update")) {
        fprintf(out, "update %d\n", (int)value);
    }
    ok(api->set_accounting_info("S", "L", "M", "K"), "set the accounting texts");
    if (ok(api->get_accounting_info(text, sizeof text, &needed, &count), "get the accounting texts")) {
        print_list("accounting", text, count);
    }
    ok(api->set_index_headers("Network", "Data", "", "", "Operator"), "set the index headers");
    if (ok(api->get_index_headers(text, sizeof text, &needed, &count), "get the index headers")) {
        print_list("headers", text, count);
    }
    /* Observation and navigation files: two patterns that no file matches both of. */
    patterns[0] = "*.??o";
    patterns[1] = "*.??n";
    ok(api->set_index_extensions(patterns, 2), "set the index patterns");
    if (ok(api->get_index_extensions(text, sizeof text, &needed, &count), "get the index patterns")) {
        print_list("patterns", text, count);
    }

    /* A text asked for by its size first (that call answers -1 with the size), then fetched into
     * a buffer of exactly that size. */
    needed = 0;
    api->get_report_directory(march5th2004, NULL, 0, &needed);
    if (needed == 0) {
        fprintf(out, "report directory size failed: %s\n", api->last_error());
        ++g_failures;
    } else {
        grown = (char*)malloc(needed);
        if (grown == NULL) {
            fprintf(out, "no memory for %u bytes\n", (unsigned)needed);
            ++g_failures;
        } else {
            if (ok(api->get_report_directory(march5th2004, grown, needed, &needed), "get the report directory")) {
                fprintf(out, "directory %s\n", grown);
            }
            free(grown);
        }
    }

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
    if (ok(api->make_report_file_name(march5th2004, &rover, "Status", NULL, NULL, "xml", 0, text, sizeof text,
                                      &needed),
           "make a report name")) {
        fprintf(out, "name %s\n", text);
    }
    if (ok(api->make_report_file_name(march5th2004, &rover, NULL, NULL, "Daily", "xml", 1, text, sizeof text,
                                      &needed),
           "make a report name from the object")) {
        fprintf(out, "name %s\n", text);
    }
    refused(api->make_report_file_name(march5th2004, &rover, "Status", NULL, NULL, "xml", 0, text, 5, &needed),
            "a report name into 5 bytes");

    /* An accounting line. */
    if (ok(api->write_accounting_record("(XYZ)", "A", march5th2004Earlier, march5th2004, 42, "B", "C", "D", "E", ""),
           "write an accounting line")) {
        fprintf(out, "accounting line written\n");
    }

    /* An index of the store directory. */
    ok(api->set_index_path("E:\\Store\\"), "set the index path");
    if (ok(api->get_index_path(text, sizeof text, &needed), "get the index path")) {
        fprintf(out, "index path %s\n", text);
    }
    if (ok(api->generate_index(march5th2004, "C host"), "write the index")) fprintf(out, "index written\n");

    /* A client of its own, saved at unload. */
    ok(api->set_client("Station7"), "bind the client Station7");
    ok(api->set_index_update(33), "set the client's index update");
    refused(api->set_client(NULL), "a client without a name");
    return g_failures;
}
