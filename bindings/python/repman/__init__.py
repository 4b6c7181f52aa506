"""The report manager from Python: every entry of its C interface as a function of the same name
without the ``repman_`` prefix, through ctypes alone.

    import os, repman
    os.environ["REPMAN_SETTINGS"] = "/tmp/example/settings.sqlite"   # before the start
    with repman.session():                     # repman.start() ... repman.stop()
        repman.set_root_path("D:\\\\Reports")
        print(repman.get_root_path())          # D:\\Reports\\
        try:
            repman.set_root_path("Reports")
        except repman.InvalidArgument as error:
            print(error, error.code)           # set root path: Reports: not a path of drive form ... 2

Texts go in and come out as ``str`` (UTF-8 on the library's side; ``bytes`` are passed as they
are), text groups as lists of ``str``, switches as ``bool``. A value the library cannot take as it
is (a number outside 32 bits, a NUL inside a text, a ``str`` where a list belongs, a switch that is
not a bool or 0/1) raises TypeError or ValueError before the library is called. An entry that
answers -1 raises :class:`Error` (or the subclass of its code) with the library's reason
(``repman_last_error``) and code (``repman_last_error_code``); the others return their result, or
None.

The library is loaded at the first call, or by :func:`load`: the one ``REPMAN_LIBRARY`` names,
else the one of this package's own prefix (or build tree), else what the system loader finds by
the library's file name. On Linux loading it reads no store: :func:`start` loads the settings from
the store ``REPMAN_SETTINGS`` names then (on Windows the DLL's load does), and :func:`stop` saves
them. :func:`version` and ``python3 -m repman --version`` start nothing.
"""

import contextlib
import ctypes
import inspect
import os
import sys
import textwrap
import threading
import typing

try:
    from . import _location
except ImportError:  # the package used from its source directory
    _location = None

__all__ = ["Error", "HostObject", "load", "library_path", "session", "__version__"]

# The version of this module, the same as the library's it was built with.
__version__ = getattr(_location, "VERSION", "unknown")

# The 13 reporting switches.
REPORT_ALARM = 0
REPORT_SATELLITE_STATUS = 1
REPORT_ANALYSIS = 2
REPORT_STORAGE = 3
REPORT_STORAGE_TEXT = 4
REPORT_STORAGE_INDEX = 5
REPORT_STORAGE_00INDEX = 6
REPORT_RTCM = 7
REPORT_ACCOUNTING = 8
REPORT_CONNECTION_STATUS = 9
REPORT_NETWORK_PROCESSOR = 10
REPORT_COORDINATE_MONITOR = 11
REPORT_ROVER_INTEGRITY = 12
REPORT_TYPE_COUNT = 13


# The library's failure codes (REPMAN_* of repman_c.h).
OK = 0
NOT_STARTED = 1
INVALID_ARGUMENT = 2
BUFFER_TOO_SMALL = 3
NOT_FOUND = 4
NOT_A_DIRECTORY = 5
PERMISSION = 6
READ_ONLY = 7
NO_SPACE = 8
FILE_TOO_LARGE = 9
BUSY = 10
DAMAGED_STORE = 11
NOTHING_TO_INDEX = 12
IO = 13
NO_MEMORY = 14
SWITCHED_OFF = 15
IS_A_DIRECTORY = 16
NAME_TOO_LONG = 17
STORE_UNAVAILABLE = 18
INTERNAL = 19


class Error(Exception):
    """An entry answered -1. ``str(error)`` and ``reason`` are the library's text, ``code`` its
    failure code (one of the module's constants, ``repman.BUSY``, ...), ``entry`` the C entry's
    name. A subclass tells the codes a caller handles differently apart."""

    def __init__(self, entry, reason, code=None):
        super().__init__(reason or entry + " failed")
        self.entry = entry
        self.reason = reason
        self.code = code


class NotStarted(Error):
    """No manager: call start() first (or again after stop())."""


class InvalidArgument(Error, ValueError):
    """The library refused an argument before it did anything."""


class NotFound(Error, FileNotFoundError):
    """A file, directory or drive that is not there."""


class NotADirectory(Error, NotADirectoryError):
    """Something other than a directory stands where a directory must be."""


class IsADirectory(Error, IsADirectoryError):
    """A directory stands where a file must be written."""


class PermissionDenied(Error, PermissionError):
    """The system denied access."""


class ReadOnly(Error):
    """A read-only file system or store."""


class NoSpace(Error):
    """The disk or the quota is full."""


class Busy(Error):
    """Another process or writer held it for the whole wait: try again later."""


class DamagedStore(Error):
    """The settings store is damaged or no settings database."""


class NothingToIndex(Error):
    """No data file to list: the index directory, its patterns or its files."""


_ERRORS = {
    NOT_STARTED: NotStarted, INVALID_ARGUMENT: InvalidArgument, NOT_FOUND: NotFound,
    NOT_A_DIRECTORY: NotADirectory, IS_A_DIRECTORY: IsADirectory, PERMISSION: PermissionDenied,
    READ_ONLY: ReadOnly, NO_SPACE: NoSpace, BUSY: Busy, DAMAGED_STORE: DamagedStore,
    NOTHING_TO_INDEX: NothingToIndex,
}
__all__ += [cls.__name__ for cls in set(_ERRORS.values())]


class HostObject:
    """An object of the host's object tree, for report file names: its name, a label when it is
    an instrument, and the next object up."""

    def __init__(self, name, label=None, parent=None):
        self.name = name
        self.label = label
        self.parent = parent


class _PlainObject(ctypes.Structure):
    pass


_PlainObject._fields_ = [
    ("name", ctypes.c_char_p),
    ("label", ctypes.c_char_p),
    ("parent", ctypes.POINTER(_PlainObject)),
]


def _encode(value, what="a text"):
    if value is None:
        return None
    if isinstance(value, str):
        value = value.encode("utf-8", "surrogateescape")
    elif not isinstance(value, bytes):
        raise TypeError("%s is str or bytes, not %s" % (what, type(value).__name__))
    # The library reads a text up to its first NUL: the rest would be lost without a word.
    if b"\0" in value:
        raise ValueError("%s holds a NUL character, which the library cannot take: %r" % (what, value))
    return value


def _decode(raw):
    return raw.decode("utf-8", "surrogateescape")


# ---- What each argument and result is, on both sides ---------------------------------------
#
# An argument kind turns one Python argument into C arguments (a list of patterns is two: the
# array and its count); a result kind adds the C out-arguments of a result and reads it back.

class _Kind:
    def __init__(self, ctypes_types, convert, annotation):
        self.ctypes_types = ctypes_types
        self.convert = convert  # Python value -> tuple of C values (and objects to keep alive)
        self.annotation = annotation  # the Python type, for the function's signature


def _text_list(values):
    # A str is a sequence too, of one-character texts: taken as a list it would be so many patterns.
    if not isinstance(values, (list, tuple)):
        raise TypeError("a list of texts is a list or tuple of str, not " + type(values).__name__)
    if len(values) > _INT32_MAX:
        raise ValueError("more texts than the library can count")
    values = [_encode(v, "each text of the list") for v in values]
    array = (ctypes.c_char_p * max(len(values), 1))(*values)
    return (array if values else None, len(values))


def _object_chain(value):
    if value is None:
        return (None,)
    if not isinstance(value, HostObject):
        raise TypeError("object is a repman.HostObject or None")
    # Built from the top down, so that each plain object points at its parent's; a chain that
    # comes back to an object already met ends there, as the library does.
    chain, seen = [], set()
    at = value
    while at is not None and id(at) not in seen:
        seen.add(id(at))
        chain.append(at)
        at = at.parent
    plain = None
    for node in reversed(chain):
        plain = _PlainObject(_encode(node.name, "a host object's name"), _encode(node.label, "a host object's label"),
                             ctypes.pointer(plain) if plain is not None else None)
    return (ctypes.pointer(plain),)


_INT32_MIN, _INT32_MAX = -2 ** 31, 2 ** 31 - 1


def _integer(value):
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError("a number is int, not " + type(value).__name__)
    # ctypes would keep the low 32 bits of a larger number: another value.
    if not _INT32_MIN <= value <= _INT32_MAX:
        raise ValueError("%d is outside the 32-bit range the library takes (%d to %d)" % (value, _INT32_MIN, _INT32_MAX))
    return (value,)


def _switch(value):
    # Only a truth value: a text "off" or a NaN would be true.
    if isinstance(value, bool):
        return (1 if value else 0,)
    if isinstance(value, int):
        if value not in (0, 1):
            raise ValueError("a switch is True, False, 1 or 0, not %d" % value)
        return (value,)
    raise TypeError("a switch is bool (or 0/1), not " + type(value).__name__)


def _time(value):
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError("a time is float, not " + type(value).__name__)
    return (float(value),)


TEXT = _Kind([ctypes.c_char_p], lambda v: (_encode(v),), typing.Optional[str])
INT = _Kind([ctypes.c_int32], _integer, int)
FLAG = _Kind([ctypes.c_int32], _switch, bool)
TIME = _Kind([ctypes.c_double], _time, float)
OBJECT = _Kind([ctypes.POINTER(_PlainObject)], _object_chain, typing.Optional[HostObject])
TEXTS = _Kind([ctypes.POINTER(ctypes.c_char_p), ctypes.c_int32], _text_list, typing.List[str])

# The progress function of the index runs: a Python callable (files_done, files_total, bytes_done,
# bytes_total), or None. The library keeps the C function it is given and calls it from inside an
# index run, so every wrapper it may still hold stays alive: each one set is kept until no setter
# and no index run is in flight, and then only the one the library holds now is kept.
PROGRESS_FUNCTION = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_uint64, ctypes.c_uint64, ctypes.c_uint64,
                                     ctypes.c_uint64)
_progress_lock = threading.Lock()      # guards the three below
_progress_kept = []                    # every wrapper the library may still call
_progress_current = None               # the one the library holds when nothing is in flight
_progress_in_flight = 0                # set_index_progress and generate_index calls inside the library
_progress_setter = threading.Lock()    # one setter at a time, so their order is the library's


def _progress(value):
    if value is None:
        return (PROGRESS_FUNCTION(), None)  # a null function pointer
    if not callable(value):
        raise TypeError("function is a callable or None")
    return (PROGRESS_FUNCTION(lambda _context, *counts: value(*counts)), None)


def _prune_progress():
    global _progress_kept
    if _progress_in_flight == 0:
        _progress_kept = [_progress_current] if _progress_current is not None else []


def _call_setting_progress(call, wrapper):
    """Runs the library's repman_set_index_progress with `wrapper` kept alive throughout."""
    global _progress_current, _progress_in_flight
    with _progress_setter:
        with _progress_lock:
            _progress_kept.append(wrapper)
            _progress_in_flight += 1
        taken = False
        try:
            result = call()
            taken = True
            return result
        finally:
            with _progress_lock:
                _progress_in_flight -= 1
                # Refused, the library still holds what it held.
                if taken:
                    _progress_current = wrapper if wrapper else None
                _prune_progress()


def _call_indexing(call):
    """Runs an index call; no wrapper is let go while it runs, since it may call any it was given."""
    global _progress_in_flight
    with _progress_lock:
        _progress_in_flight += 1
    try:
        return call()
    finally:
        with _progress_lock:
            _progress_in_flight -= 1
            _prune_progress()


PROGRESS = _Kind([PROGRESS_FUNCTION, ctypes.c_void_p], _progress, typing.Optional[typing.Callable])

# Result kinds.
STATUS = "status"            # int32_t 0 / -1, no value
TEXT_OUT = "text out"        # char* buffer, uint32_t size, uint32_t* needed -> str
TEXTS_OUT = "texts out"      # ... and int32_t* count -> list of str
INT_OUT = "int out"          # int32_t* -> int
FLAG_OUT = "flag out"        # int32_t* -> bool
INT64_OUT = "int64 out"      # int64_t* -> int
INT64_PAIR_OUT = "int64 pair out"  # int64_t*, int64_t* -> (int, int)
CONSTANT_TEXT = "constant text"  # const char* result, no status -> str
CONSTANT_INT = "constant int"    # int32_t result, no status -> int

_RESULT_ANNOTATIONS = {
    STATUS: None, TEXT_OUT: str, TEXTS_OUT: typing.List[str], INT_OUT: int, FLAG_OUT: bool, CONSTANT_TEXT: str,
    INT64_OUT: int, INT64_PAIR_OUT: typing.Tuple[int, int], CONSTANT_INT: int,
}

_OUT_TYPES = {
    STATUS: [],
    TEXT_OUT: [ctypes.c_char_p, ctypes.c_uint32, ctypes.POINTER(ctypes.c_uint32)],
    TEXTS_OUT: [ctypes.c_char_p, ctypes.c_uint32, ctypes.POINTER(ctypes.c_uint32), ctypes.POINTER(ctypes.c_int32)],
    INT_OUT: [ctypes.POINTER(ctypes.c_int32)],
    FLAG_OUT: [ctypes.POINTER(ctypes.c_int32)],
    INT64_OUT: [ctypes.POINTER(ctypes.c_int64)],
    INT64_PAIR_OUT: [ctypes.POINTER(ctypes.c_int64), ctypes.POINTER(ctypes.c_int64)],
    CONSTANT_TEXT: [],
    CONSTANT_INT: [],
}

# ---- The entries -----------------------------------------------------------------------------
#
# One line per entry of the C interface: its name without the prefix, the names and kinds of its
# arguments, and its result. A new C entry is one more line here; the tests compare this table
# with the C header.

ENTRIES = {
    "version": ([], CONSTANT_TEXT),
    "version_number": ([], CONSTANT_INT),
    "last_error": ([], CONSTANT_TEXT),
    "last_error_code": ([], CONSTANT_INT),
    "code_text": ([("code", INT)], CONSTANT_TEXT),
    "start": ([], STATUS),
    "stop": ([], STATUS),
    "set_root_path": ([("path", TEXT)], STATUS),
    "get_root_path": ([], TEXT_OUT),
    "get_report_directory": ([("time", TIME)], TEXT_OUT),
    "set_client": ([("name", TEXT)], STATUS),
    "make_report_file_name": ([("time", TIME), ("object", OBJECT), ("name", TEXT), ("label_text", TEXT),
                               ("extra_text", TEXT), ("extension", TEXT), ("last_existing", FLAG)], TEXT_OUT),
    "get_reporting": ([("type", INT)], FLAG_OUT),
    "enable_reporting": ([("type", INT)], STATUS),
    "disable_reporting": ([("type", INT)], STATUS),
    "get_show_report_views": ([], FLAG_OUT),
    "show_report_views_on": ([], STATUS),
    "show_report_views_off": ([], STATUS),
    "set_accounting_info": ([("service", TEXT), ("location", TEXT), ("medium", TEXT), ("comments", TEXT)],
                            STATUS),
    "get_accounting_info": ([], TEXTS_OUT),
    "write_accounting_record": ([("short_text", TEXT), ("first_text", TEXT), ("first_time", TIME),
                                 ("second_time", TIME), ("number", INT), ("second_text", TEXT),
                                 ("third_text", TEXT), ("fourth_text", TEXT), ("fifth_text", TEXT),
                                 ("comment_prefix", TEXT)], STATUS),
    "set_index_headers": ([("header1", TEXT), ("header2", TEXT), ("header3", TEXT), ("header4", TEXT),
                           ("header5", TEXT)], STATUS),
    "get_index_headers": ([], TEXTS_OUT),
    "set_storage_data_gap": ([("seconds", INT)], STATUS),
    "get_storage_data_gap": ([], INT_OUT),
    "set_index_update": ([("minutes", INT)], STATUS),
    "get_index_update": ([], INT_OUT),
    "set_index_path": ([("path", TEXT)], STATUS),
    "get_index_path": ([], TEXT_OUT),
    "set_index_extensions": ([("patterns", TEXTS)], STATUS),
    "get_index_extensions": ([], TEXTS_OUT),
    "generate_index": ([("time", TIME), ("generator", TEXT)], STATUS),
    "set_index_json": ([("on", FLAG)], STATUS),
    "get_index_json": ([], FLAG_OUT),
    "set_index_checksums": ([("kinds", TEXT)], STATUS),
    "get_index_checksums": ([], TEXT_OUT),
    "set_index_progress": ([("function", PROGRESS)], STATUS),
    "last_index_rows": ([("file_name", TEXT)], INT64_OUT),
    "last_index_hashed": ([], INT64_PAIR_OUT),
    "set_index_compressed": ([("on", FLAG)], STATUS),
    "get_index_compressed": ([], FLAG_OUT),
    "generate_index_rehash": ([("time", TIME), ("generator", TEXT)], STATUS),
    "unsaved_changes": ([], INT_OUT),
}

# Arguments that may be left out, with the value they then have.
DEFAULTS = {
    "make_report_file_name": {"object": None, "name": None, "label_text": None, "extra_text": None,
                              "last_existing": False},
    "write_accounting_record": {"first_text": None, "second_text": None, "third_text": None,
                                "fourth_text": None, "fifth_text": None},
}


def c_argument_types(entry):
    """The ctypes argument types of the C entry ``repman_<entry>``, in order."""
    arguments, result = ENTRIES[entry]
    types = []
    for _, kind in arguments:
        types += kind.ctypes_types
    return types + _OUT_TYPES[result]


def c_result_type(entry):
    return ctypes.c_char_p if ENTRIES[entry][1] == CONSTANT_TEXT else ctypes.c_int32


# ---- Loading ---------------------------------------------------------------------------------

_lock = threading.Lock()
_library = None
_library_path = None


def _file_name():
    return "repman.dll" if sys.platform == "win32" else "librepman.so.0"


def _own_library():
    if _location is None:
        return None
    return os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), _location.LIBRARY_FROM_PACKAGE))


def _declare(library):
    for entry in ENTRIES:
        function = getattr(library, "repman_" + entry)
        function.argtypes = c_argument_types(entry)
        function.restype = c_result_type(entry)


def load(path=None):
    """Loads the library once (later calls return the one loaded): ``path`` when given, else
    ``REPMAN_LIBRARY``, else the library of this package's prefix, else the system loader's.
    Raises OSError saying where it looked when none loads."""
    global _library, _library_path
    with _lock:
        if _library is not None:
            return _library
        named = path or os.environ.get("REPMAN_LIBRARY")
        if named:
            if not os.path.isfile(named):
                raise OSError("cannot find the report manager library %s (named by %s)"
                              % (named, "load()" if path else "REPMAN_LIBRARY"))
            candidate = named
        else:
            own = _own_library()
            candidate = own if own and os.path.isfile(own) else _file_name()
        try:
            library = ctypes.CDLL(candidate)
        except OSError as error:
            raise OSError("cannot load the report manager library %s: %s (set REPMAN_LIBRARY)"
                          % (candidate, error)) from None
        _declare(library)
        _library, _library_path = library, candidate
        return library


def library_path():
    """The library loaded, as it was asked for (a path, or the file name the system loader found);
    None before the first call."""
    return _library_path


# ---- The functions ---------------------------------------------------------------------------

def _check(entry, status):
    if status != 0:
        # Both from the calling thread's record, which neither read changes.
        reason = _decode(_library.repman_last_error())
        code = _library.repman_last_error_code()
        raise _ERRORS.get(code, Error)("repman_" + entry, reason, code)


def _call_out(entry, function, values, result):
    if result == TEXT_OUT or result == TEXTS_OUT:
        needed = ctypes.c_uint32(0)
        count = ctypes.c_int32(0)
        size = 256
        while True:
            room = ctypes.create_string_buffer(size)
            extra = (ctypes.byref(needed),) if result == TEXT_OUT else (ctypes.byref(needed), ctypes.byref(count))
            if function(*values, room, size, *extra) == 0:
                break
            # Too small (the text may also have grown since): again with the size it said.
            if needed.value <= size:
                _check(entry, -1)
            size = needed.value
        if result == TEXT_OUT:
            return _decode(room.raw[: needed.value - 1])
        texts = room.raw[: needed.value].split(b"\0")[: count.value]
        return [_decode(t) for t in texts]
    if result in (INT_OUT, FLAG_OUT):
        value = ctypes.c_int32(0)
        _check(entry, function(*values, ctypes.byref(value)))
        return bool(value.value) if result == FLAG_OUT else value.value
    if result == INT64_OUT:
        value = ctypes.c_int64(0)
        _check(entry, function(*values, ctypes.byref(value)))
        return value.value
    if result == INT64_PAIR_OUT:
        first, second = ctypes.c_int64(0), ctypes.c_int64(0)
        _check(entry, function(*values, ctypes.byref(first), ctypes.byref(second)))
        return (first.value, second.value)
    if result == CONSTANT_TEXT:
        return _decode(function(*values))
    if result == CONSTANT_INT:
        return function(*values)
    _check(entry, function(*values))
    return None


class _Required:
    """The mark, in a signature, of an argument that must be given although one before it may be
    left out (the C entry's order is kept, so that positional calls stay as in C)."""

    def __repr__(self):
        return "<required>"


_REQUIRED = _Required()

# What each function does, answers and raises, in the guide's words; the first line of each
# docstring. Entries without one say which C entry they call.
_DOCS = {
    "version": "The library's version text, \"0.1.0\" (RepManVersion). Starts nothing, reads no store.",
    "version_number": "The library's version as a number, major * 1000000 + minor * 1000 + patch. "
                      "Starts nothing, reads no store.",
    "last_error": "Why the last call on this thread that answered -1 failed; empty after a success.",
    "last_error_code": "The failure code of that call (repman.BUSY, ...); repman.OK after a success.",
    "code_text": "A fixed English text for a failure code; \"unknown code\" for a number this version does not know.",
    "start": "Starts the report manager: on Linux it is made and the settings are loaded from the store "
             "REPMAN_SETTINGS names now, waiting for a busy store. Returns None; a store that could not be "
             "read leaves the manager on the built-in settings, with last_error() saying why.",
    "stop": "Saves the settings and ends the manager; every other call then raises NotStarted until the "
            "next start(). Raises Error (Busy, NoSpace, ReadOnly, ...) when the save failed; the manager is "
            "ended all the same.",
    "set_root_path": "Sets the root of the report tree, a path of drive form (\"D:\\\\Reports\"); a final "
                     "backslash is added. Raises InvalidArgument for a path not of drive form.",
    "get_root_path": "The root of the report tree, ending with a backslash.",
    "get_report_directory": "Makes the day directory of `time` (a library time) and its parents on disk and "
                            "returns it, ending with a backslash. Raises NotADirectory, NotFound, "
                            "PermissionDenied, ... when it is not there afterwards.",
    "set_client": "Binds the client named `name`: the settings section becomes \"Reports\\\\\" + name, loaded "
                  "from the store; the name \"Ravelink\" limits what is saved.",
    "make_report_file_name": "The name of a report file in the day directory of `time`: the first free one "
                             "of its run, or the last taken one with last_existing. The name comes from "
                             "`name` or else `object` (a HostObject chain), the label from `label_text` or "
                             "else the nearest instrument among the object's parents; `extension` is "
                             "required. Raises what get_report_directory raises when the day directory is "
                             "not there.",
    "get_reporting": "Whether the reporting switch `type` (repman.REPORT_*) is on. Raises InvalidArgument for "
                     "a type outside 0 to 12.",
    "enable_reporting": "Turns the reporting switch `type` on. Raises InvalidArgument for a type outside 0 to 12.",
    "disable_reporting": "Turns the reporting switch `type` off. Raises InvalidArgument for a type outside 0 to 12.",
    "get_show_report_views": "The report-view switch, kept for the host.",
    "show_report_views_on": "Turns the report-view switch on.",
    "show_report_views_off": "Turns the report-view switch off.",
    "set_accounting_info": "Sets the four accounting texts that go into every accounting record.",
    "get_accounting_info": "The four accounting texts: [service, location, medium, comments].",
    "write_accounting_record": "Appends one line of 17 fields to the accounting file of the day of "
                               "`second_time`. first_text to fifth_text may be left out (empty fields). "
                               "Raises Busy when another writer holds the file, and what "
                               "get_report_directory raises.",
    "set_index_headers": "Sets the five header texts of the HTML index, in order.",
    "get_index_headers": "The five header texts of the HTML index.",
    "set_storage_data_gap": "Sets the storage data gap, in seconds, kept for the host.",
    "get_storage_data_gap": "The storage data gap, in seconds.",
    "set_index_update": "Sets the index interval, in minutes, kept for the host (repman watch uses it).",
    "get_index_update": "The index interval, in minutes.",
    "set_index_path": "Sets the directory of the data files the index lists, used as given.",
    "get_index_path": "The directory of the data files the index lists.",
    "set_index_extensions": "Sets the file patterns of the index, a list of texts in order (\"*.??o\").",
    "get_index_extensions": "The file patterns of the index.",
    "generate_index": "Writes index.htm and 00Index (and index.json and the checksum files when they are on) "
                      "in the index directory as the two index switches say; `time` is the generation time, "
                      "`generator` is named on the page. Raises Error with code repman.SWITCHED_OFF when both "
                      "switches are off, NothingToIndex, NotFound or NotADirectory when there is no data file to list, and "
                      "the system's reason (PermissionDenied, NoSpace, ...) when a file cannot be written.",
    "set_index_json": "Turns the listing index.json beside the index on or off (off by default).",
    "get_index_json": "Whether index.json is written.",
    "set_index_checksums": "Sets the checksum files written beside the index: a comma-separated list of md5, "
                           "sha1, sha256 and sha512 (\"md5,sha512\"; empty or \"none\" for none). Raises "
                           "InvalidArgument for another name.",
    "get_index_checksums": "The checksum kinds written, as \"md5,sha512\".",
    "set_index_progress": "Sets the function called with (files_done, files_total, bytes_done, bytes_total) "
                          "while later generate_index calls hash, on their thread; None for none.",
    "last_index_rows": "The rows the last generate_index wrote into `file_name` (\"index.htm\", \"00Index\", "
                       "\"index.json\", \"SHA512SUMS\"). Raises NotFound when that run did not write it.",
    "last_index_hashed": "The files and bytes the last generate_index read to hash them, as (files, bytes).",
    "set_index_compressed": "Turns the gzip copies index.htm.gz, 00Index.gz and index.json.gz beside the index "
                            "files on or off (off by default); turned off, the next generate_index removes the "
                            "copies it made.",
    "get_index_compressed": "Whether the gzip copies of the index files are written.",
    "generate_index_rehash": "As generate_index, with every listed file hashed afresh and the checksum cache "
                             "written anew, whatever it vouched for: for data files that may change without "
                             "a change of size or times (a write through a shared mapping). Raises what "
                             "generate_index raises.",
    "unsaved_changes": "How many values the setters changed since the settings were loaded that the settings "
                       "store has not taken yet (a setter succeeds also when the store was busy, read-only or "
                       "full; the next save tries again). 0 when every such write committed.",
}


def _make(entry):
    arguments, result = ENTRIES[entry]
    names = [name for name, _ in arguments]
    defaults = DEFAULTS.get(entry, {})
    sets_progress = any(kind is PROGRESS for _, kind in arguments)
    indexes = entry in ("generate_index", "generate_index_rehash")

    def call(*args, **kwargs):
        if len(args) > len(names):
            raise TypeError("%s() takes %d arguments, %d given" % (entry, len(names), len(args)))
        given = dict(zip(names, args))
        for key, value in kwargs.items():
            if key not in names or key in given:
                raise TypeError("%s() got an unexpected or repeated argument %r" % (entry, key))
            given[key] = value
        values = []
        for name, kind in arguments:
            if name in given:
                value = given[name]
            elif name in defaults:
                value = defaults[name]
            else:
                raise TypeError("%s() lacks the argument %r" % (entry, name))
            values += kind.convert(value)
        library = load()
        function = getattr(library, "repman_" + entry)
        run = lambda: _call_out(entry, function, values, result)  # noqa: E731
        if sets_progress:
            return _call_setting_progress(run, values[0])
        if indexes:
            return _call_indexing(run)
        return run()

    call.__name__ = call.__qualname__ = entry
    # The arguments in the C entry's order, those of DEFAULTS with their default; one that must be
    # given but follows one that may be left out shows <required>.
    parameters, after_default = [], False
    for name, kind in arguments:
        if name in defaults:
            extra, after_default = {"default": defaults[name]}, True
        else:
            extra = {"default": _REQUIRED} if after_default else {}
        parameters.append(inspect.Parameter(name, inspect.Parameter.POSITIONAL_OR_KEYWORD,
                                            annotation=kind.annotation, **extra))
    call.__signature__ = inspect.Signature(parameters, return_annotation=_RESULT_ANNOTATIONS[result])
    doc = _DOCS.get(entry, "Calls repman_%s of the C interface." % entry)
    tail = "C entry: repman_%s(%s)." % (entry, ", ".join(names))
    if result not in (CONSTANT_TEXT, CONSTANT_INT):
        tail += " Raises repman.Error (or its subclass for the code) when it answers -1."
    call.__doc__ = textwrap.fill(doc, 96) + "\n\n" + textwrap.fill(tail, 96)
    return call


for _entry in ENTRIES:
    globals()[_entry] = _make(_entry)
    __all__.append(_entry)
del _entry


@contextlib.contextmanager
def session():
    """Starts the report manager for the ``with`` block and stops it at its end (saving the
    settings): ``with repman.session(): ...``. A failed save at the end raises as stop() does."""
    start()
    try:
        yield sys.modules[__name__]
    finally:
        stop()
