// The one header a host includes to use the report manager.
//
// The host loads the library, calls LoadApp with its application object and from then on reaches
// the manager through the registration as an IXRepMan. Operations are called by their position in
// the interface, so their order is fixed. Every path text is a Windows path with backslashes;
// directory texts handed out end with a backslash. Times are library times (repman/time.h).
// Status results are 0 for success and -1 for failure. The manager serializes its operations, so
// host components may call it from several threads.
#pragma once

#include "repman/host.h"
#include "repman/path.h"
#include "repman/time.h"
#include "repman/types.h"

// Called during GenerateIndex on the calling thread while files are hashed for the checksum
// outputs: files and bytes read so far of those that must be read. `context` is the host's own.
using IndexProgressFunction = void (*)(void* context, uint64_t filesDone, uint64_t filesTotal,
                                       uint64_t bytesDone, uint64_t bytesTotal);

class IXRepMan : public IXUnknown {
public:
    // 0 GetInterface: forwards to the host application object. 1 Release: always 0, frees nothing.
    virtual int32_t SetRootPath(const char* path) = 0;                                       // 2
    virtual int32_t GetRootPath(CString& path) = 0;                                          // 3
    virtual int32_t GetReportDirectory(double time, CString& directory) = 0;                 // 4
    virtual int32_t SetClient(IXApp* client) = 0;                                            // 5
    virtual int32_t MakeReportFileName(CString& fileName, double time, IXApp* hostObject,
                                       const char* name, const char* labelText,
                                       const char* extraText, const char* extension,
                                       bool lastExisting) = 0;                               // 6
    virtual int32_t GetReporting(bool& on, int32_t type) = 0;                                // 7
    virtual void EnableReporting(int32_t type) = 0;                                          // 8
    virtual void DisableReporting(int32_t type) = 0;                                         // 9
    virtual int32_t GetShowReportViews(bool& on) = 0;                                        // 10
    virtual void ShowReportViewsOn() = 0;                                                    // 11
    virtual void ShowReportViewsOff() = 0;                                                   // 12
    // The four accounting texts in the order service, location, medium, comments.
    virtual int32_t SetAccountingInfo(const CString texts[4]) = 0;                           // 13
    virtual int32_t GetAccountingInfo(CString texts[4]) = 0;                                 // 14
    virtual int32_t WriteAccountingRecord(CString shortText, const char* firstText,
                                          const mTime* firstTime, const mTime* secondTime,
                                          int32_t number, const char* secondText,
                                          const char* thirdText, const char* fourthText,
                                          const char* fifthText,
                                          const char* commentPrefix) = 0;                    // 15
    virtual int32_t SetIndexHeaders(CString header1, CString header2, CString header3,
                                    CString header4, CString header5) = 0;                   // 16
    virtual int32_t GetIndexHeaders(CString headers[5]) = 0;                                 // 17
    virtual int32_t SetStorageDataGap(int32_t seconds) = 0;                                  // 18
    virtual int32_t GetStorageDataGap(int32_t& seconds) = 0;                                 // 19
    virtual int32_t SetIndexUpdate(int32_t minutes) = 0;                                     // 20
    virtual int32_t GetIndexUpdate(int32_t& minutes) = 0;                                    // 21
    virtual int32_t SetIndexPath(CString path) = 0;                                          // 22
    virtual int32_t GetIndexPath(CString& path) = 0;                                         // 23
    virtual int32_t SetIndexExtensions(CStringArray patterns) = 0;                           // 24
    virtual int32_t GetIndexExtensions(CStringArray& patterns) = 0;                          // 25
    virtual int32_t GenerateIndex(double time, CString generator) = 0;                       // 26

    // Outputs of GenerateIndex beside the two index files, off by default: the listing
    // "index.json" and one checksum file per kind ("MD5SUMS", "SHA512SUMS", ...).
    virtual int32_t SetIndexJson(bool on) = 0;                                               // 27
    virtual int32_t GetIndexJson(bool& on) = 0;                                              // 28
    // A comma-separated list of md5, sha1, sha256 and sha512 in any letter case; empty or "none"
    // for none. -1 for any other name, and nothing changes. Kept in the form "md5,sha512".
    virtual int32_t SetIndexChecksums(CString kinds) = 0;                                    // 29
    virtual int32_t GetIndexChecksums(CString& kinds) = 0;                                   // 30
    // The progress function of later index runs; null for none.
    virtual int32_t SetIndexProgress(IndexProgressFunction function, void* context) = 0;     // 31
    // The rows the last GenerateIndex wrote to the file `fileName` ("index.json", "SHA512SUMS");
    // -1 when that run did not write it.
    virtual int32_t GetLastIndexRows(const char* fileName, int64_t& rows) = 0;               // 32
    // The files and bytes the last GenerateIndex read to hash them.
    virtual int32_t GetLastIndexHashed(int64_t& files, int64_t& bytes) = 0;                  // 33
    // A gzip copy beside each index file GenerateIndex writes ("index.htm.gz", "00Index.gz",
    // "index.json.gz"), off by default; turned off, the next run removes the copies it made.
    virtual int32_t SetIndexCompressed(bool on) = 0;                                         // 34
    virtual int32_t GetIndexCompressed(bool& on) = 0;                                        // 35
    // GenerateIndex with every listed file hashed afresh and the checksum cache written anew,
    // whatever it vouched for: for changes that keep a file's stamp (a write through a shared
    // mapping can keep its modification and change times).
    virtual int32_t GenerateIndexRehash(double time, CString generator) = 0;                 // 36

protected:
    ~IXRepMan() = default;
};

// A plain record kept for hosts that exchange directory entries with the plug-in.
class REPMAN_API DirEntry {
public:
    DirEntry();
    DirEntry(const DirEntry& other);
    DirEntry& operator=(const DirEntry& other);
    ~DirEntry();

    CString m_name;
    CString m_path;
    uint32_t m_size = 0;
    uint16_t m_date = 0;
    uint16_t m_time = 0;
    uint8_t m_attributes = 0;
    uint16_t m_flags = 0;
};

// A plain record holding one PathManager.
class REPMAN_API PathMan {
public:
    PathMan();
    PathMan(const PathMan& other);
    PathMan& operator=(const PathMan& other);
    ~PathMan();

    PathManager m_pathManager;
};

// Registers the one report manager with the host: asks `app` for its registrar
// (kRegistrarInterfaceId), registers the manager under kRepManInterfaceId and releases the
// registrar. 0 when registered, -1 when `app` offers no registrar (or is null).
extern "C" REPMAN_API int32_t LoadApp(IXApp* app);

// Type of LoadApp, for hosts that look it up at run time.
using LoadAppFunction = int32_t (*)(IXApp* app);

// The library's version, "MAJOR.MINOR.PATCH", the version of the package it came in. Hosts that
// load the library at run time can compare it with the headers they were built with.
extern "C" REPMAN_API const char* RepManVersion();

// Type of RepManVersion, for hosts that look it up at run time.
using RepManVersionFunction = const char* (*)();
