/* The report manager's C interface, for hosts that cannot use the C++ one: another compiler or
 * C++ run-time than the library's, or another language (C, Python ctypes, C# P/Invoke).
 *
 * It reaches the same one manager as LoadApp and IXRepMan, so settings and files are the same
 * whichever interface a host uses. Only plain C crosses it: fixed-width integers, doubles and
 * zero-terminated texts of narrow bytes. Every entry uses the C calling convention (cdecl on
 * 32-bit Windows) and is exported under its plain name.
 *
 * Status: every entry returns REPMAN_OK (0) or REPMAN_ERROR (-1), as the C++ interface does.
 * A null pointer where a text or an out-argument is required gives -1 and changes nothing.
 * After -1, repman_last_error() on the same thread says why, in one line of English
 * ("set index headers: null pointer for header 3", "get root path: buffer of 4 bytes too small:
 * 12 bytes needed"); after 0 it is empty.
 *
 * Texts out: the caller passes a buffer and its size in bytes. When the text and its terminator
 * fit, they are copied and the result is 0. When they do not fit, the result is -1 and the
 * buffer holds an empty text (if its size is at least 1), never a part of the text. In both
 * cases `needed`, when not null, receives the size the buffer must have: the text's length plus
 * one. On any other failure `needed` receives 0. A null buffer counts as a buffer of size 0, so
 * (NULL, 0, &needed) asks for the size alone. No memory crosses the interface.
 *
 * Text lists out (accounting texts, index headers, index file patterns) come back the same way
 * in one buffer: the texts one after another, each with its terminator, and `needed` is the sum
 * of their sizes; `count`, when not null, receives how many there are (0 on other failures).
 * One call reads the whole group at one moment.
 *
 * Start: load the library (dlopen, LoadLibraryA, or link it), call repman_start once, then any
 * other entry. Before repman_start (or LoadApp) every other entry answers -1. On Linux the first
 * repman_start or LoadApp makes the manager and loads the settings from the store REPMAN_SETTINGS
 * names at that moment (loading the library reads no store); on Windows the settings are loaded
 * when the DLL is loaded. repman_stop saves and ends the manager; unloading the library without
 * it saves the settings too. Paths are Windows path texts with backslashes; times are library times: seconds
 * since 1970-01-01 00:00:00 on the host's calendar, without a time zone. The manager serializes
 * its operations, so the entries may be called from several threads at once.
 */
#ifndef REPMAN_REPMAN_C_H
#define REPMAN_REPMAN_C_H

#include <stdint.h>

#if defined(_WIN32)
#  define REPMAN_C_CALL __cdecl
#  if defined(REPMAN_BUILDING_LIBRARY)
#    define REPMAN_C_API __declspec(dllexport)
#  else
#    define REPMAN_C_API __declspec(dllimport)
#  endif
#else
#  define REPMAN_C_CALL
#  define REPMAN_C_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define REPMAN_OK 0
#define REPMAN_ERROR (-1)

/* The library's version, "0.1.0", the same text as the export RepManVersion. */
REPMAN_C_API const char* REPMAN_C_CALL repman_version(void);

/* Why the last entry that answered -1 on the calling thread failed: one line of English in
 * UTF-8 ("write index: S:\data\index.htm: Read-only file system"), valid until the next call on
 * that thread; an empty text after a call that succeeded. Never null. Bytes of the caller's
 * input that are not UTF-8 are shown as U+FFFD (on Windows the texts are in the ANSI code page,
 * as every text of the interface there); at most 2,047 bytes, a long input shortened in its
 * middle so that the explanation stays whole. repman_last_error_code gives its kind. Every other entry sets it:
 * each clears it when it starts and again when it succeeds, and fills it when it answers -1,
 * also for a refused argument, a buffer that is too small or a manager that is not started.
 * Each thread has its own record, so a host's threads never read one another's reasons.
 * Neither repman_last_error nor repman_version changes it. */
REPMAN_C_API const char* REPMAN_C_CALL repman_last_error(void);

/* The 13 reporting switches. */
#define REPMAN_REPORT_ALARM 0
#define REPMAN_REPORT_SATELLITE_STATUS 1
#define REPMAN_REPORT_ANALYSIS 2
#define REPMAN_REPORT_STORAGE 3
#define REPMAN_REPORT_STORAGE_TEXT 4
#define REPMAN_REPORT_STORAGE_INDEX 5
#define REPMAN_REPORT_STORAGE_00INDEX 6
#define REPMAN_REPORT_RTCM 7
#define REPMAN_REPORT_ACCOUNTING 8
#define REPMAN_REPORT_CONNECTION_STATUS 9
#define REPMAN_REPORT_NETWORK_PROCESSOR 10
#define REPMAN_REPORT_COORDINATE_MONITOR 11
#define REPMAN_REPORT_ROVER_INTEGRITY 12
#define REPMAN_REPORT_TYPE_COUNT 13

/* An object of the host's object tree, for report file names. `name` is the object's name (null
 * reads as empty). A non-null `label` makes the object an instrument with that label. `parent`
 * is the next object up, null at the top; a chain that leads back to an object already met ends
 * there. Only the parents are searched for the instrument, nearest first. The library reads the
 * chain during the call and keeps nothing of it. */
typedef struct repman_host_object {
    const char* name;
    const char* label;
    const struct repman_host_object* parent;
} repman_host_object;

/* Registers the library with a host that has no application object of its own, as LoadApp does
 * for one that has: 0 when the manager is up (also when LoadApp or an earlier repman_start
 * registered it already; a host's own application object is kept), -1 when it is not (the
 * library is being unloaded). When this call made the manager (Linux; on Windows after
 * repman_stop) it loaded the settings, waiting for a busy store; a store that could not be read
 * leaves its reason and code in repman_last_error and repman_last_error_code although the answer
 * is 0, and the manager runs on the built-in settings. */
REPMAN_C_API int32_t REPMAN_C_CALL repman_start(void);

/* Root of the report tree: a path of drive form ("D:\Reports"); a final backslash is added. */
REPMAN_C_API int32_t REPMAN_C_CALL repman_set_root_path(const char* path);
REPMAN_C_API int32_t REPMAN_C_CALL repman_get_root_path(char* buffer, uint32_t size, uint32_t* needed);

/* The day directory of `time`, made on disk, ending with a backslash. */
REPMAN_C_API int32_t REPMAN_C_CALL repman_get_report_directory(double time, char* buffer, uint32_t size,
                                                              uint32_t* needed);

/* Binds the client named `name`: its settings section becomes "Reports\" + name, loaded from
 * the store; the name "Ravelink" limits what is saved. */
REPMAN_C_API int32_t REPMAN_C_CALL repman_set_client(const char* name);

/* The name of a report file (without directory) in the day directory of `time`: the first free
 * one of its run, or the last taken one when `last_existing` is nonzero. `name`, `label_text` and
 * `extra_text` may be null: the name then comes from `object`, the label from the nearest
 * instrument among its parents, and the extra piece is left out. `object` may be null when
 * `name` is given. `extension` is required. A call repeated with a larger buffer probes the day
 * directory again, so a file made in between moves the name on. */
REPMAN_C_API int32_t REPMAN_C_CALL repman_make_report_file_name(
    double time, const repman_host_object* object, const char* name, const char* label_text,
    const char* extra_text, const char* extension, int32_t last_existing, char* buffer, uint32_t size,
    uint32_t* needed);

/* The reporting switches: `type` is one of REPMAN_REPORT_*; `on` receives 0 or 1. */
REPMAN_C_API int32_t REPMAN_C_CALL repman_get_reporting(int32_t type, int32_t* on);
REPMAN_C_API int32_t REPMAN_C_CALL repman_enable_reporting(int32_t type);
REPMAN_C_API int32_t REPMAN_C_CALL repman_disable_reporting(int32_t type);

/* The report-view switch, kept for the host. */
REPMAN_C_API int32_t REPMAN_C_CALL repman_get_show_report_views(int32_t* on);
REPMAN_C_API int32_t REPMAN_C_CALL repman_show_report_views_on(void);
REPMAN_C_API int32_t REPMAN_C_CALL repman_show_report_views_off(void);

/* The four accounting texts; the getter's list holds them in the order service, location,
 * medium, comments. */
REPMAN_C_API int32_t REPMAN_C_CALL repman_set_accounting_info(const char* service, const char* location,
                                                             const char* medium, const char* comments);
REPMAN_C_API int32_t REPMAN_C_CALL repman_get_accounting_info(char* buffer, uint32_t size, uint32_t* needed,
                                                             int32_t* count);

/* Appends one line to the accounting file of the day of `second_time`. Both times are library
 * times. `first_text` to `fifth_text` may be null (an empty field); `short_text` and
 * `comment_prefix` are required. */
REPMAN_C_API int32_t REPMAN_C_CALL repman_write_accounting_record(
    const char* short_text, const char* first_text, double first_time, double second_time, int32_t number,
    const char* second_text, const char* third_text, const char* fourth_text, const char* fifth_text,
    const char* comment_prefix);

/* The five header texts of the HTML index, in order. */
REPMAN_C_API int32_t REPMAN_C_CALL repman_set_index_headers(const char* header1, const char* header2,
                                                           const char* header3, const char* header4,
                                                           const char* header5);
REPMAN_C_API int32_t REPMAN_C_CALL repman_get_index_headers(char* buffer, uint32_t size, uint32_t* needed,
                                                           int32_t* count);

/* Two intervals kept for the host: seconds and minutes. */
REPMAN_C_API int32_t REPMAN_C_CALL repman_set_storage_data_gap(int32_t seconds);
REPMAN_C_API int32_t REPMAN_C_CALL repman_get_storage_data_gap(int32_t* seconds);
REPMAN_C_API int32_t REPMAN_C_CALL repman_set_index_update(int32_t minutes);
REPMAN_C_API int32_t REPMAN_C_CALL repman_get_index_update(int32_t* minutes);

/* The directory of the data files that the index lists, used as given. */
REPMAN_C_API int32_t REPMAN_C_CALL repman_set_index_path(const char* path);
REPMAN_C_API int32_t REPMAN_C_CALL repman_get_index_path(char* buffer, uint32_t size, uint32_t* needed);

/* The file patterns of the index, in order: `count` texts at `patterns` (null when count is 0). */
REPMAN_C_API int32_t REPMAN_C_CALL repman_set_index_extensions(const char* const* patterns, int32_t count);
REPMAN_C_API int32_t REPMAN_C_CALL repman_get_index_extensions(char* buffer, uint32_t size, uint32_t* needed,
                                                              int32_t* count);

/* Writes "index.htm" and "00Index" in the index directory as the two index switches say; `time`
 * is the generation time, `generator` is named on the page. */
REPMAN_C_API int32_t REPMAN_C_CALL repman_generate_index(double time, const char* generator);

/* Outputs of the index beside "index.htm" and "00Index", both off by default: the listing
 * "index.json" (`on` 0 or 1), and one checksum file per kind named in `kinds`, a comma-separated
 * list of md5, sha1, sha256 and sha512 ("md5,sha512"; empty or "none" for none; any other name
 * gives -1 and changes nothing). The getter gives the list as "md5,sha512". */
REPMAN_C_API int32_t REPMAN_C_CALL repman_set_index_json(int32_t on);
REPMAN_C_API int32_t REPMAN_C_CALL repman_get_index_json(int32_t* on);
REPMAN_C_API int32_t REPMAN_C_CALL repman_set_index_checksums(const char* kinds);
REPMAN_C_API int32_t REPMAN_C_CALL repman_get_index_checksums(char* buffer, uint32_t size, uint32_t* needed);

/* Progress of the hashing in later repman_generate_index calls: called on the thread of that call,
 * once before the first file and after each file read, with the files and bytes read so far of
 * those that must be read (files the checksum cache vouches for are not read). `context` is
 * handed back as given. A null function: none. */
typedef void(REPMAN_C_CALL* repman_progress_function)(void* context, uint64_t files_done, uint64_t files_total,
                                                       uint64_t bytes_done, uint64_t bytes_total);
REPMAN_C_API int32_t REPMAN_C_CALL repman_set_index_progress(repman_progress_function function, void* context);

/* What the last repman_generate_index of the manager wrote: the rows of the file `file_name`
 * ("index.htm": file rows of the table; "00Index": lines; "index.json", "SHA512SUMS"), counted as
 * they were written, so no file need be read back; -1 when that run did not write it. And the
 * files and bytes it read to hash them. */
REPMAN_C_API int32_t REPMAN_C_CALL repman_last_index_rows(const char* file_name, int64_t* rows);
REPMAN_C_API int32_t REPMAN_C_CALL repman_last_index_hashed(int64_t* files, int64_t* bytes);

/* ---- Failure codes, version numbers, the end of the manager ----------------------------------
 *
 * Why the last entry that answered -1 on the calling thread failed, as a number a program can
 * act on: one of the REPMAN_* codes below, set by the same record as repman_last_error's text, so
 * the two always speak of the same failure (REPMAN_OK when the text is empty). The numbers never
 * change; new codes are only ever added at the end, so treat an unknown one as a failure of no
 * particular kind. Neither repman_last_error_code nor repman_code_text changes the record. */
#define REPMAN_NOT_STARTED 1         /* no manager: call repman_start (or LoadApp) first */
#define REPMAN_INVALID_ARGUMENT 2    /* an argument refused before anything was done: correct it */
#define REPMAN_BUFFER_TOO_SMALL 3    /* `needed` says the size: call again with a buffer that large */
#define REPMAN_NOT_FOUND 4           /* a file, directory or drive that is not there: make it, or correct the path */
#define REPMAN_NOT_A_DIRECTORY 5     /* something else stands where a directory must be: move it aside */
#define REPMAN_PERMISSION 6          /* the system denied access: give this user the right to it */
#define REPMAN_READ_ONLY 7           /* a read-only file system or store: remount, or choose another place */
#define REPMAN_NO_SPACE 8            /* the disk or the quota is full: make room, then call again */
#define REPMAN_FILE_TOO_LARGE 9      /* the process's file-size limit: raise it */
#define REPMAN_BUSY 10               /* another process or writer held it for the whole wait: call again later */
#define REPMAN_DAMAGED_STORE 11      /* the settings store is damaged or no settings database: restore or move it aside */
#define REPMAN_NOTHING_TO_INDEX 12   /* no data file to list: bring data files, or correct the index path or patterns */
#define REPMAN_IO 13                 /* a read or write failed for another reason: the text says which */
#define REPMAN_NO_MEMORY 14          /* not enough memory */
#define REPMAN_SWITCHED_OFF 15       /* both index switches are off: turn one on (REPMAN_REPORT_STORAGE_INDEX, _00INDEX) */
#define REPMAN_IS_A_DIRECTORY 16     /* a directory stands where a file must be written: move it aside */
#define REPMAN_NAME_TOO_LONG 17      /* a path or name longer than the system takes: shorten the root or index path */
#define REPMAN_STORE_UNAVAILABLE 18  /* the settings store cannot be opened at all: check REPMAN_SETTINGS */
#define REPMAN_INTERNAL 19           /* an unexpected failure inside the library: report it */

REPMAN_C_API int32_t REPMAN_C_CALL repman_last_error_code(void);

/* A fixed English text for a code ("busy: another process held it for the whole wait"), never
 * null: "unknown code" for a number this version does not know. */
REPMAN_C_API const char* REPMAN_C_CALL repman_code_text(int32_t code);

/* The library's version as REPMAN_VERSION_NUMBER gives it for the header a host was built with
 * (major * 1000000 + minor * 1000 + patch, repman/version.h), to compare with at run time.
 * Like repman_version, it starts nothing and reads no store. */
REPMAN_C_API int32_t REPMAN_C_CALL repman_version_number(void);

/* Ends the manager: saves the settings to the current section and destroys it. Every other entry
 * then answers -1 (REPMAN_NOT_STARTED) until the next repman_start, which makes the manager anew
 * and loads the settings again, from the store REPMAN_SETTINGS names then. 0 when the settings
 * were saved (also when no manager was running), -1 when the save failed: the reason and its
 * code then say why, and the manager is ended all the same. Unloading the library without it
 * saves as before. Entries running on other threads are waited for; an IXRepMan handed out by
 * LoadApp must not be used after it (a new LoadApp hands out the new manager), and a progress
 * function must not call it (the index that calls the function would wait for itself). */
REPMAN_C_API int32_t REPMAN_C_CALL repman_stop(void);

/* A gzip copy beside each index file ("index.htm.gz", "00Index.gz", "index.json.gz"): 1 on, 0
 * off (the default); turned off, the next repman_generate_index removes the copies it made. */
REPMAN_C_API int32_t REPMAN_C_CALL repman_set_index_compressed(int32_t on);
REPMAN_C_API int32_t REPMAN_C_CALL repman_get_index_compressed(int32_t* on);
/* As repman_generate_index, with every listed file hashed afresh and the checksum cache written
 * anew, whatever it vouched for. The cache trusts a file whose size, times and identity are
 * unchanged; a file changed through a shared writable mapping can keep all of them, so a host that
 * must publish the digests of exactly the bytes on disk calls this now and then (say weekly). */
REPMAN_C_API int32_t REPMAN_C_CALL repman_generate_index_rehash(double time, const char* generator);
/* How many values the setters changed since the settings were last loaded that the settings store
 * has not taken yet. A setter answers 0 also when its write could not reach the store (busy for
 * the whole wait, read-only, full): the value then holds in this process and the next save tries
 * again. 0 here means every such write committed, whatever other processes stored since. */
REPMAN_C_API int32_t REPMAN_C_CALL repman_unsaved_changes(int32_t* count);

#ifdef __cplusplus
}
#endif

/* The version this header belongs to: REPMAN_VERSION_MAJOR, _MINOR, _PATCH, _NUMBER, REPMAN_VERSION. */
#include "repman/version.h"

#endif /* REPMAN_REPMAN_C_H */
