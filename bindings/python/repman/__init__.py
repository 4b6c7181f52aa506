"""The report manager from Python: every entry of its C interface as a function of the same name
without the ``repman_`` prefix, through ctypes alone.

    import os, repman
    os.environ["REPMAN_SETTINGS"] = "/tmp/example/settings.sqlite"   # before the first call
    repman.start()
    repman.set_root_path("D:\\\\Reports")
    print(repman.get_root_path())              # D:\\Reports\\
    try:
        repman.set_root_path("Reports")
    except repman.Error as error:
        print(error)                           # set root path: Reports: not a path of drive form ...

Texts go in and come out as ``str`` (UTF-8 on the library's side; ``bytes`` are passed as they
are), text groups as lists of ``str``, switches as ``bool``. An entry that answers -1 raises
:class:`Error` with the library's reason (``repman_last_error``); the others return their result,
or None.

The library is loaded at the first call, or by :func:`load`. Loading it reads the settings store,
so set ``REPMAN_SETTINGS`` (and the ``REPMAN_DRIVE_<X>`` maps) before that. The library is the one
``REPMAN_LIBRARY`` names, else the one of this package's own prefix (or build tree), else what the
system loader finds by the library's file name.
"""

import ctypes
import inspect
import os
import sys
import threading
import typing

try:
    from . import _location
except ImportError:  # the package used from its source directory
    _location = None

__all__ = ["Error", "HostObject", "load", "library_path"]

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


class Error(Exception):
    """An entry answered -1. ``reason`` is the library's text, ``entry`` the C entry's name."""

    def __init__(self, entry, reason):
        super().__init__(reason or entry + " failed")
        self.entry = entry
        self.reason = reason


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


def _encode(value):
    if value is None or isinstance(value, bytes):
        return value
    if isinstance(value, str):
        return value.encode("utf-8", "surrogateescape")
    raise TypeError("a text is str or bytes, not " + type(value).__name__)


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
    values = [_encode(v) for v in values]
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
        plain = _PlainObject(_encode(node.name), _encode(node.label),
                             ctypes.pointer(plain) if plain is not None else None)
    return (ctypes.pointer(plain),)


def _integer(value):
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError("a number is int, not " + type(value).__name__)
    return (value,)


def _time(value):
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError("a time is float, not " + type(value).__name__)
    return (float(value),)


TEXT = _Kind([ctypes.c_char_p], lambda v: (_encode(v),), typing.Optional[str])
INT = _Kind([ctypes.c_int32], _integer, int)
FLAG = _Kind([ctypes.c_int32], lambda v: (1 if v else 0,), bool)
TIME = _Kind([ctypes.c_double], _time, float)
OBJECT = _Kind([ctypes.POINTER(_PlainObject)], _object_chain, typing.Optional[HostObject])
TEXTS = _Kind([ctypes.POINTER(ctypes.c_char_p), ctypes.c_int32], _text_list, typing.List[str])

# The progress function of the index runs: a Python callable (files_done, files_total, bytes_done,
# bytes_total), or None. The library keeps the C function it is given, so the module keeps the
# ctypes wrapper of the last one alive; the context pointer is not needed from Python.
PROGRESS_FUNCTION = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_uint64, ctypes.c_uint64, ctypes.c_uint64,
                                     ctypes.c_uint64)
_progress_kept = None


def _progress(value):
    global _progress_kept
    if value is None:
        _progress_kept = None
        return (PROGRESS_FUNCTION(), None)  # a null function pointer
    if not callable(value):
        raise TypeError("function is a callable or None")
    _progress_kept = PROGRESS_FUNCTION(lambda _context, *counts: value(*counts))
    return (_progress_kept, None)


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

_RESULT_ANNOTATIONS = {
    STATUS: None, TEXT_OUT: str, TEXTS_OUT: typing.List[str], INT_OUT: int, FLAG_OUT: bool, CONSTANT_TEXT: str,
    INT64_OUT: int, INT64_PAIR_OUT: typing.Tuple[int, int],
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
}

# ---- The entries -----------------------------------------------------------------------------
#
# One line per entry of the C interface: its name without the prefix, the names and kinds of its
# arguments, and its result. A new C entry is one more line here; the tests compare this table
# with the C header.

ENTRIES = {
    "version": ([], CONSTANT_TEXT),
    "last_error": ([], CONSTANT_TEXT),
    "start": ([], STATUS),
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
    "generate_index_rehash": ([("time", TIME), ("generator", TEXT)], STATUS),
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
        raise Error("repman_" + entry, _decode(_library.repman_last_error()))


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
    _check(entry, function(*values))
    return None


def _make(entry):
    arguments, result = ENTRIES[entry]
    names = [name for name, _ in arguments]
    defaults = DEFAULTS.get(entry, {})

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
        return _call_out(entry, getattr(library, "repman_" + entry), values, result)

    call.__name__ = call.__qualname__ = entry
    # The arguments in the C entry's order. Those of DEFAULTS may be left out wherever they stand;
    # the signature can show a default only for those that no required argument follows.
    parameters, trailing = [], True
    for name, kind in reversed(arguments):
        trailing = trailing and name in defaults
        extra = {"default": defaults[name]} if trailing else {}
        parameters.insert(0, inspect.Parameter(name, inspect.Parameter.POSITIONAL_OR_KEYWORD,
                                               annotation=kind.annotation, **extra))
    call.__signature__ = inspect.Signature(parameters, return_annotation=_RESULT_ANNOTATIONS[result])
    call.__doc__ = "repman_%s(%s) of the C interface." % (entry, ", ".join(names))
    if defaults:
        call.__doc__ += " May be left out (given by keyword): %s." % ", ".join(
            "%s=%r" % item for item in defaults.items())
    return call


for _entry in ENTRIES:
    globals()[_entry] = _make(_entry)
    __all__.append(_entry)
del _entry
