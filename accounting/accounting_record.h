// Accounting records: one line of 17 ";"-separated fields per call, appended to the daily file.
#pragma once

#include "repman/time.h"
#include "repman/types.h"

namespace repman::accounting {

// "dd.mm.yyyy" of the calendar day of `time` (05.03.2004).
CString FormatDate(const mTime* time);
// "hh:mm:ss" of `time`; the seconds are cut, never rounded (59.999 gives "59"). Seconds beyond
// the range of an int are bounded to it; not a number gives 0.
CString FormatTime(const mTime* time);
// Appends `field` to `line`, after a ";" when `line` is not empty, with every ";" of the field
// written as ",".
void AppendField(CString& line, CString field);

// "Accounting%02d%02d%02d.txt" of the year modulo 100, the month and the day of `time`.
CString AccountingFileName(const mTime& time);
// `shortText` without its leading "(" and trailing ")", cut to 15 characters.
CString PrepareShortText(CString shortText);
// `commentPrefix` + ", " + `comments` when the prefix is not empty (a null prefix counts as
// empty), else `comments`; cut to 254 characters when it holds 255 or more.
CString PrepareCommentField(const char* commentPrefix, const CString& comments);

// The manager's four accounting texts.
struct AccountingTexts {
    CString service;
    CString location;
    CString medium;
    CString comments;
};

// What the caller hands in for one record. Null texts give empty fields.
struct AccountingRecord {
    CString shortText;
    const char* firstText = nullptr;
    const mTime* firstTime = nullptr;
    const mTime* secondTime = nullptr;
    int32_t number = 0;
    const char* secondText = nullptr;
    const char* thirdText = nullptr;
    const char* fourthText = nullptr;
    const char* fifthText = nullptr;
    const char* commentPrefix = nullptr;
};

// The record's line with its line feed. Both times must be present.
CString FormatAccountingLine(const AccountingRecord& record, const AccountingTexts& texts);

// Appends the record to the daily file in `dayDirectory` (the day directory of the second time,
// ending with a backslash). The file is held exclusively while the line is written; the line
// reaches the disk whole or not at all. False when a time is missing, the file cannot be opened
// (held by another writer, no rights, no directory) or the line cannot be written.
bool WriteAccountingRecord(const CString& dayDirectory, const AccountingRecord& record,
                           const AccountingTexts& texts);

}  // namespace repman::accounting
