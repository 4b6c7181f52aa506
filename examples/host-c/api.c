/* The table of the C entries: each member of repman_api, found by the entry's plain name. */
#include "api.h"

#include <stddef.h>
#include <string.h>

#define ENTRY(member) {"repman_" #member, offsetof(repman_api, member)}

static const struct {
    const char* name;
    size_t offset;
} entries[] = {
    ENTRY(version), ENTRY(last_error), ENTRY(start), ENTRY(set_root_path), ENTRY(get_root_path),
    ENTRY(get_report_directory), ENTRY(set_client), ENTRY(make_report_file_name), ENTRY(get_reporting),
    ENTRY(enable_reporting), ENTRY(disable_reporting), ENTRY(get_show_report_views),
    ENTRY(show_report_views_on), ENTRY(show_report_views_off), ENTRY(set_accounting_info),
    ENTRY(get_accounting_info), ENTRY(write_accounting_record), ENTRY(set_index_headers),
    ENTRY(get_index_headers), ENTRY(set_storage_data_gap), ENTRY(get_storage_data_gap), ENTRY(set_index_update),
    ENTRY(get_index_update), ENTRY(set_index_path), ENTRY(get_index_path), ENTRY(set_index_extensions),
    ENTRY(get_index_extensions), ENTRY(generate_index),
};

const char* repman_api_load(repman_api* api, repman_find_entry find, void* library) {
    size_t i;
    memset(api, 0, sizeof *api);
    for (i = 0; i < sizeof entries / sizeof entries[0]; ++i) {
        void* address = find(library, entries[i].name);
        if (address == NULL) return entries[i].name;
        /* C has no conversion from an object pointer to a function pointer: the address found is
         * copied into the member, which has the size of a pointer on every platform the library
         * is built for. */
        memcpy((char*)api + entries[i].offset, &address, sizeof address);
    }
    return NULL;
}
