/* Every entry of the C interface as a function pointer, for a host that loads the library at run
 * time (dlopen, LoadLibraryA) and looks its entries up by their plain names. */
#ifndef HOST_C_API_H
#define HOST_C_API_H

#include "repman/repman_c.h"

typedef struct repman_api {
    const char*(REPMAN_C_CALL* version)(void);
    const char*(REPMAN_C_CALL* last_error)(void);
    int32_t(REPMAN_C_CALL* start)(void);
    int32_t(REPMAN_C_CALL* set_root_path)(const char* path);
    int32_t(REPMAN_C_CALL* get_root_path)(char* buffer, uint32_t size, uint32_t* needed);
    int32_t(REPMAN_C_CALL* get_report_directory)(double time, char* buffer, uint32_t size, uint32_t* needed);
    int32_t(REPMAN_C_CALL* set_client)(const char* name);
    int32_t(REPMAN_C_CALL* make_report_file_name)(double time, const repman_host_object* object, const char* name,
                                                  const char* label_text, const char* extra_text,
                                                  const char* extension, int32_t last_existing, char* buffer,
                                                  uint32_t size, uint32_t* needed);
    int32_t(REPMAN_C_CALL* get_reporting)(int32_t type, int32_t* on);
    int32_t(REPMAN_C_CALL* enable_reporting)(int32_t type);
    int32_t(REPMAN_C_CALL* disable_reporting)(int32_t type);
    int32_t(REPMAN_C_CALL* get_show_report_views)(int32_t* on);
    int32_t(REPMAN_C_CALL* show_report_views_on)(void);
    int32_t(REPMAN_C_CALL* show_report_views_off)(void);
    int32_t(REPMAN_C_CALL* set_accounting_info)(const char* service, const char* location, const char* medium,
                                                const char* comments);
    int32_t(REPMAN_C_CALL* get_accounting_info)(char* buffer, uint32_t size, uint32_t* needed, int32_t* count);
    int32_t(REPMAN_C_CALL* write_accounting_record)(const char* short_text, const char* first_text,
                                                    double first_time, double second_time, int32_t number,
                                                    const char* second_text, const char* third_text,
                                                    const char* fourth_text, const char* fifth_text,
                                                    const char* comment_prefix);
    int32_t(REPMAN_C_CALL* set_index_headers)(const char* header1, const char* header2, const char* header3,
                                              const char* header4, const char* header5);
    int32_t(REPMAN_C_CALL* get_index_headers)(char* buffer, uint32_t size, uint32_t* needed, int32_t* count);
    int32_t(REPMAN_C_CALL* set_storage_data_gap)(int32_t seconds);
    int32_t(REPMAN_C_CALL* get_storage_data_gap)(int32_t* seconds);
    int32_t(REPMAN_C_CALL* set_index_update)(int32_t minutes);
    int32_t(REPMAN_C_CALL* get_index_update)(int32_t* minutes);
    int32_t(REPMAN_C_CALL* set_index_path)(const char* path);
    int32_t(REPMAN_C_CALL* get_index_path)(char* buffer, uint32_t size, uint32_t* needed);
    int32_t(REPMAN_C_CALL* set_index_extensions)(const char* const* patterns, int32_t count);
    int32_t(REPMAN_C_CALL* get_index_extensions)(char* buffer, uint32_t size, uint32_t* needed, int32_t* count);
    int32_t(REPMAN_C_CALL* generate_index)(double time, const char* generator);
} repman_api;

/* Looks up one entry of `library` by its name; null when it is not there. */
typedef void* (*repman_find_entry)(void* library, const char* name);

/* Fills every member of `api` through `find`. Answers null when every entry was found, else the
 * name of the first one that is missing (the library is then older than this table). */
const char* repman_api_load(repman_api* api, repman_find_entry find, void* library);

#endif
