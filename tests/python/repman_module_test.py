"""The Python module `repman` against a real library: its entry table against the C header, Python
types in and out, repman.Error with the library's reason, and which library it loads.

Usage: repman_module_test.py HEADER EXPECTED_LIBRARY VERSION
with PYTHONPATH naming the directory that holds the package (the build tree's or an installed
prefix's). EXPECTED_LIBRARY is the library the module must find by itself. Everything the library
touches is a temporary directory of this test, set up before the library is loaded.
"""
import ctypes
import gzip
import inspect
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HEADER, EXPECTED_LIBRARY, VERSION = sys.argv[1:4]
del sys.argv[1:4]

ROOT = tempfile.mkdtemp(prefix="repman-python-")
for _letter in "CDE":
    os.makedirs(os.path.join(ROOT, "drive_" + _letter.lower()))
    os.environ["REPMAN_DRIVE_" + _letter] = os.path.join(ROOT, "drive_" + _letter.lower())
os.environ["REPMAN_SETTINGS"] = os.path.join(ROOT, "settings.sqlite")
os.environ["TMPDIR"] = os.path.join(ROOT, "drive_d")
os.environ["XDG_DATA_HOME"] = os.path.join(ROOT, "data")
os.environ["XDG_CONFIG_HOME"] = os.path.join(ROOT, "config")
os.environ.pop("REPMAN_LIBRARY", None)

import repman  # noqa: E402  (the store is chosen above, before the library loads)

MARCH_5TH_2004 = 1078484400.0  # 2004-03-05 11:00:00 as a library time
MARCH_5TH_2004_EARLIER = 1078482030.7

# The C types of the header and the ctypes types the module must declare for them.
C_TYPES = {
    "const char*": ctypes.c_char_p,
    "char*": ctypes.c_char_p,
    "const char* const*": ctypes.POINTER(ctypes.c_char_p),
    "int32_t": ctypes.c_int32,
    "int32_t*": ctypes.POINTER(ctypes.c_int32),
    "uint32_t": ctypes.c_uint32,
    "uint32_t*": ctypes.POINTER(ctypes.c_uint32),
    "double": ctypes.c_double,
    "int64_t*": ctypes.POINTER(ctypes.c_int64),
    "repman_progress_function": repman.PROGRESS_FUNCTION,
    "void*": ctypes.c_void_p,
}


def header_entries(header=HEADER):
    """Every entry that the header declares: name -> (result type, [parameter types])."""
    with open(header) as f:
        text = re.sub(r"/\*.*?\*/", "", f.read(), flags=re.S)
    text = re.sub(r"^\s*#.*$", "", text, flags=re.M)  # the macros' own definitions
    entries = {}
    for result, name, parameters in re.findall(
            r"REPMAN_C_API\s+(.+?)\s*REPMAN_C_CALL\s+repman_(\w+)\s*\((.*?)\)\s*;", text, flags=re.S):
        types = []
        for parameter in parameters.split(","):
            parameter = " ".join(parameter.split())
            if parameter in ("void", ""):
                continue
            # The type is all but the last word; stars go with the type.
            kind = re.sub(r"\s*\*\s*", "* ", re.sub(r"\s*\w+$", "", parameter)).strip()
            types.append(kind)
        entries[name] = (" ".join(result.split()), types)
    return entries


def run_python(code, **environment):
    """Runs `code` in a fresh interpreter with this package, in an environment of this test."""
    env = dict(os.environ)
    env.update(environment)
    for name, value in environment.items():
        if value is None:
            del env[name]
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)


class EntryTable(unittest.TestCase):
    def test_every_entry_of_the_header_with_its_c_types(self):
        declared = header_entries()
        self.assertGreater(len(declared), 20, "the header was not read")
        self.assertEqual(sorted(set(declared) - set(repman.ENTRIES)), [],
                         "entries of repman_c.h that the module lacks")
        self.assertEqual(sorted(set(repman.ENTRIES) - set(declared)), [],
                         "entries of the module that repman_c.h does not declare")
        for name, (result, parameters) in declared.items():
            with self.subTest(entry=name):
                self.assertTrue(callable(getattr(repman, name)))
                expected = []
                for kind in parameters:
                    if kind == "const repman_host_object*":
                        self.assertIs(repman.c_argument_types(name)[len(expected)]._type_, repman._PlainObject)
                        expected.append(repman.c_argument_types(name)[len(expected)])
                    else:
                        self.assertIn(kind, C_TYPES, "a C type the test does not know")
                        expected.append(C_TYPES[kind])
                self.assertEqual(repman.c_argument_types(name), expected)
                self.assertEqual(repman.c_result_type(name),
                                 ctypes.c_char_p if result == "const char*" else ctypes.c_int32)

    def test_an_entry_added_to_the_header_is_seen(self):
        # The check above is only as good as the header's reading: a declaration written as the
        # others are, over two lines, must come out as one more entry with its types.
        with open(HEADER) as f:
            text = f.read()
        added = text.replace("#ifdef __cplusplus\n}", "REPMAN_C_API int32_t REPMAN_C_CALL repman_get_index_rows(\n"
                             "    double time, char* buffer, uint32_t size, uint32_t* needed, int32_t* count);\n"
                             "#ifdef __cplusplus\n}")
        self.assertNotEqual(added, text)
        copy = os.path.join(ROOT, "repman_c.h")
        with open(copy, "w") as f:
            f.write(added)
        declared = header_entries(copy)
        self.assertEqual(sorted(set(declared) - set(repman.ENTRIES)), ["get_index_rows"])
        self.assertEqual(declared["get_index_rows"],
                         ("int32_t", ["double", "char*", "uint32_t", "uint32_t*", "int32_t*"]))


class LibraryFinding(unittest.TestCase):
    def test_own_tree_and_repman_library(self):
        result = run_python("import repman; repman.version(); print(repman.library_path())")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(os.path.realpath(result.stdout.strip()), os.path.realpath(EXPECTED_LIBRARY))

        missing = os.path.join(ROOT, "none", "librepman.so.0")
        result = run_python("import repman; repman.version()", REPMAN_LIBRARY=missing)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("cannot find the report manager library %s (named by REPMAN_LIBRARY)" % missing,
                      result.stderr)

        copy = os.path.join(ROOT, "copy", "librepman.so.0")
        os.makedirs(os.path.dirname(copy))
        shutil.copy(EXPECTED_LIBRARY, copy)
        result = run_python("import repman; repman.version(); print(repman.library_path())", REPMAN_LIBRARY=copy)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.strip(), copy)

    def test_before_the_start_every_call_says_so(self):
        result = run_python("import repman\n"
                            "try:\n"
                            "    repman.get_root_path()\n"
                            "except repman.Error as e:\n"
                            "    print(e.entry, e, sep='|')\n")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.strip(), "repman_get_root_path|report manager: not started: "
                                                "call repman_start (or LoadApp) before any other entry")


class Session(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        repman.start()

    def drive(self, letter, *parts):
        return os.path.join(ROOT, "drive_" + letter.lower(), *parts)

    def test_version(self):
        self.assertEqual(repman.version(), VERSION)
        self.assertEqual(repman.last_error(), "")

    def test_settings_as_python_values(self):
        repman.set_root_path("D:\\Data")
        self.assertEqual(repman.get_root_path(), "D:\\Data\\")
        repman.enable_reporting(repman.REPORT_STORAGE_INDEX)
        self.assertIs(repman.get_reporting(repman.REPORT_STORAGE_INDEX), True)
        repman.disable_reporting(repman.REPORT_STORAGE_INDEX)
        self.assertIs(repman.get_reporting(repman.REPORT_STORAGE_INDEX), False)
        repman.show_report_views_on()
        self.assertIs(repman.get_show_report_views(), True)
        repman.show_report_views_off()
        self.assertIs(repman.get_show_report_views(), False)
        repman.set_storage_data_gap(7)
        self.assertEqual(repman.get_storage_data_gap(), 7)
        repman.set_index_update(-3)
        self.assertEqual(repman.get_index_update(), -3)
        repman.set_accounting_info("S", "", "Medium", "K")
        self.assertEqual(repman.get_accounting_info(), ["S", "", "Medium", "K"])
        # Texts beyond ASCII go in and come back as they were.
        repman.set_index_headers("Zürich", "Data", "", "", "Ωperator")
        self.assertEqual(repman.get_index_headers(), ["Zürich", "Data", "", "", "Ωperator"])
        repman.set_index_extensions(["*.??o", "*.zip"])
        self.assertEqual(repman.get_index_extensions(), ["*.??o", "*.zip"])
        repman.set_index_extensions([])
        self.assertEqual(repman.get_index_extensions(), [])
        # A text longer than the first buffer the module tries.
        long_path = "E:\\" + "\\".join(["directory%03d" % i for i in range(60)]) + "\\"
        repman.set_index_path(long_path)
        self.assertEqual(repman.get_index_path(), long_path)
        self.assertEqual(repman.last_error(), "")

    def test_failures_raise_the_librarys_reason(self):
        cases = [
            (lambda: repman.set_root_path("Data"), "repman_set_root_path",
             "set root path: Data: not a path of drive form such as D:\\Reports"),
            (lambda: repman.enable_reporting(13), "repman_enable_reporting",
             "enable reporting: report type 13 is not one of 0 to 12"),
            (lambda: repman.get_reporting(-1), "repman_get_reporting",
             "get reporting: report type -1 is not one of 0 to 12"),
            (lambda: repman.set_index_headers("1", "2", None, "4", "5"), "repman_set_index_headers",
             "set index headers: null pointer for header 3"),
            (lambda: repman.set_index_extensions(["*.a", None]), "repman_set_index_extensions",
             "set index extensions: null pointer for patterns[1]"),
            (lambda: repman.make_report_file_name(MARCH_5TH_2004, extension="xml"), "repman_make_report_file_name",
             "make report file name: null pointer for both name and object (one is required)"),
        ]
        for call, entry, reason in cases:
            with self.subTest(reason=reason):
                with self.assertRaises(repman.Error) as caught:
                    call()
                self.assertEqual(caught.exception.entry, entry)
                self.assertEqual(str(caught.exception), reason)
                self.assertEqual(repman.last_error(), reason)
        # Wrong Python types never reach the library.
        for call in (lambda: repman.set_root_path(42), lambda: repman.set_storage_data_gap("7"),
                     lambda: repman.set_index_update(2.5), lambda: repman.get_report_directory("today"),
                     lambda: repman.make_report_file_name(MARCH_5TH_2004, "Rover", extension="xml"),
                     lambda: repman.set_index_headers("1", "2", "3", "4"),
                     lambda: repman.set_client(name="a", extra=1)):
            with self.assertRaises(TypeError):
                call()

    def test_report_names_from_host_objects(self):
        repman.set_root_path("D:\\Names")
        network = repman.HostObject("Network")
        station = repman.HostObject("Station", label="North", parent=network)
        rover = repman.HostObject("Rover", parent=station)
        self.assertEqual(repman.make_report_file_name(MARCH_5TH_2004, rover, "Status", extension="xml"),
                         "Status [North] $A.xml")
        day = self.drive("D", "Names", "Reports", "Year.04", "Month.Mar", "Day.05")
        self.assertEqual(repman.get_report_directory(MARCH_5TH_2004), "D:\\Names\\Reports\\Year.04\\Month.Mar\\Day.05\\")
        with open(os.path.join(day, "Rover [North] Daily $A.xml"), "w") as f:
            f.write("report")
        self.assertEqual(repman.make_report_file_name(MARCH_5TH_2004, rover, extra_text="Daily", extension="xml"),
                         "Rover [North] Daily $B.xml")
        self.assertEqual(repman.make_report_file_name(MARCH_5TH_2004, rover, extra_text="Daily", extension="xml",
                                                      last_existing=True), "Rover [North] Daily $A.xml")
        # A chain that comes back to itself ends where it would repeat.
        station.parent = rover
        self.assertEqual(repman.make_report_file_name(MARCH_5TH_2004, rover, "Loop", extension="xml"),
                         "Loop [North] $A.xml")

    def test_accounting_line_and_index(self):
        repman.set_root_path("E:\\Accounts")
        repman.set_accounting_info("S", "L", "M", "K")
        repman.write_accounting_record("(XYZ)", "A", MARCH_5TH_2004_EARLIER, MARCH_5TH_2004, 42, "B", "C", "D", "E", "")
        path = self.drive("E", "Accounts", "Reports", "Year.04", "Month.Mar", "Day.05", "Accounting040305.txt")
        with open(path, "rb") as f:
            self.assertEqual(f.read(), b"A;05.03.2004;10:20:30;05.03.2004;11:00:00;;S;B;C;D;L;M;;42;XYZ;E;K\n")

        store = self.drive("E", "Store")
        os.makedirs(store)
        with open(os.path.join(store, "a.04o"), "w") as f:
            f.write("observations")
        repman.set_index_path("E:\\Store\\")
        repman.set_index_extensions(["*.??o"])
        repman.disable_reporting(repman.REPORT_STORAGE_INDEX)
        repman.disable_reporting(repman.REPORT_STORAGE_00INDEX)
        with self.assertRaises(repman.Error) as caught:
            repman.generate_index(MARCH_5TH_2004, "Python host")
        self.assertIn("both index switches are off", str(caught.exception))
        repman.enable_reporting(repman.REPORT_STORAGE_INDEX)
        repman.enable_reporting(repman.REPORT_STORAGE_00INDEX)
        self.assertIsNone(repman.generate_index(MARCH_5TH_2004, "Python host"))
        with open(os.path.join(store, "index.htm"), "rb") as f:
            page = f.read()
        self.assertIn(b"a.04o", page)
        self.assertIn(b"Python host", page)

    def test_checksum_files_with_progress_from_python(self):
        store = self.drive("E", "Sums")
        os.makedirs(store)
        with open(os.path.join(store, "a.04o"), "wb") as f:
            f.write(b"abc")
        repman.set_index_path("E:\\Sums\\")
        repman.set_index_extensions(["*.*"])
        repman.enable_reporting(repman.REPORT_STORAGE_INDEX)
        repman.set_index_json(True)
        self.assertIs(repman.get_index_json(), True)
        with self.assertRaises(repman.Error) as caught:
            repman.set_index_checksums("crc32")
        self.assertIn("md5, sha1, sha256, sha512", str(caught.exception))
        repman.set_index_checksums("MD5")
        self.assertEqual(repman.get_index_checksums(), "md5")
        seen = []
        repman.set_index_progress(lambda *counts: seen.append(counts))
        repman.generate_index(MARCH_5TH_2004, "Python host")
        repman.set_index_progress(None)
        self.assertEqual(seen, [(0, 1, 0, 3), (1, 1, 3, 3)])
        with open(os.path.join(store, "MD5SUMS"), "rb") as f:
            self.assertEqual(f.read(), b"900150983cd24fb0d6963f7d28e17f72  a.04o\n")
        self.assertEqual(repman.last_index_rows("MD5SUMS"), 1)
        self.assertEqual(repman.last_index_rows("index.json"), 1)
        self.assertEqual(repman.last_index_hashed(), (1, 3))
        with self.assertRaises(repman.Error):
            repman.last_index_rows("SHA1SUMS")
        repman.set_index_json(False)
        repman.set_index_checksums("none")
        self.assertIs(repman.get_index_compressed(), False)
        repman.set_index_compressed(True)
        self.assertIs(repman.get_index_compressed(), True)
        repman.generate_index(MARCH_5TH_2004, "Python host")
        with gzip.open(os.path.join(store, "index.htm.gz"), "rb") as f, \
                open(os.path.join(store, "index.htm"), "rb") as page:
            self.assertEqual(f.read(), page.read())
        repman.set_index_compressed(False)


class NoSilentChange(unittest.TestCase):
    """Values the library could only take changed (cut at a NUL, wrapped to 32 bits, a str taken as
    a list of one-character patterns, a text taken as a true switch) are refused before the call."""

    @classmethod
    def setUpClass(cls):
        repman.start()

    def test_refused_before_the_library_is_called(self):
        repman.set_index_update(9)
        repman.set_root_path("D:\\Kept")
        repman.set_index_extensions(["*.??o"])
        repman.set_index_json(False)
        repman.disable_reporting(7)
        cases = [
            (lambda: repman.set_index_update(2 ** 32 + 5), ValueError),
            (lambda: repman.set_index_update(-2 ** 31 - 1), ValueError),
            (lambda: repman.set_storage_data_gap(2 ** 31), ValueError),
            (lambda: repman.enable_reporting(2 ** 32 + 7), ValueError),
            (lambda: repman.set_root_path("D:\\a\0b"), ValueError),
            (lambda: repman.set_root_path(b"D:\\a\0b"), ValueError),
            (lambda: repman.set_index_extensions("*.??o"), TypeError),
            (lambda: repman.set_index_extensions({"*.??o": 1}), TypeError),
            (lambda: repman.set_index_extensions(["*.a\0*.b"]), ValueError),
            (lambda: repman.set_index_json("off"), TypeError),
            (lambda: repman.set_index_json(float("nan")), TypeError),
            (lambda: repman.set_index_json(2), ValueError),
            (lambda: repman.set_index_json(-1), ValueError),
            (lambda: repman.make_report_file_name(MARCH_5TH_2004, repman.HostObject("a\0b"), extension="xml"),
             ValueError),
            (lambda: repman.make_report_file_name(MARCH_5TH_2004, name="S", extension="xml", last_existing="no"),
             TypeError),
        ]
        for call, error in cases:
            with self.subTest(error=error.__name__):
                with self.assertRaises(error):
                    call()
        self.assertEqual(repman.get_index_update(), 9)
        self.assertEqual(repman.get_root_path(), "D:\\Kept\\")
        self.assertEqual(repman.get_index_extensions(), ["*.??o"])
        self.assertIs(repman.get_index_json(), False)
        self.assertIs(repman.get_reporting(7), False)
        # The values at the edges, and the switches as bool or 0/1, still pass.
        repman.set_index_update(2 ** 31 - 1)
        self.assertEqual(repman.get_index_update(), 2 ** 31 - 1)
        repman.set_index_update(-2 ** 31)
        self.assertEqual(repman.get_index_update(), -2 ** 31)
        repman.set_index_extensions(("*.a", "*.b"))
        self.assertEqual(repman.get_index_extensions(), ["*.a", "*.b"])
        for on in (1, True, 0, False):
            repman.set_index_json(on)
            self.assertIs(repman.get_index_json(), bool(on))


class Errors(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        repman.start()

    def test_each_code_its_class_with_code_and_entry(self):
        store = os.path.join(ROOT, "drive_e", "Errors")
        os.makedirs(store)
        with open(os.path.join(ROOT, "drive_e", "plain-file"), "w") as f:
            f.write("not a directory")
        with open(os.path.join(store, "a.04o"), "w") as f:
            f.write("observations")
        os.makedirs(os.path.join(store, "index.htm"))

        def index(path, patterns):
            repman.enable_reporting(repman.REPORT_STORAGE_INDEX)
            repman.set_index_path(path)
            repman.set_index_extensions(patterns)
            repman.generate_index(MARCH_5TH_2004, "G")

        cases = [
            (lambda: repman.set_root_path("Data"), repman.InvalidArgument, ValueError, repman.INVALID_ARGUMENT,
             "repman_set_root_path"),
            (lambda: index("E:\\missing\\", ["*.*"]), repman.NotFound, FileNotFoundError, repman.NOT_FOUND,
             "repman_generate_index"),
            (lambda: index("E:\\plain-file\\", ["*.*"]), repman.NotADirectory, NotADirectoryError,
             repman.NOT_A_DIRECTORY, "repman_generate_index"),
            (lambda: index("E:\\Errors\\", ["*.zip"]), repman.NothingToIndex, repman.Error,
             repman.NOTHING_TO_INDEX, "repman_generate_index"),
            (lambda: index("E:\\Errors\\", ["*.??o"]), repman.IsADirectory, IsADirectoryError,
             repman.IS_A_DIRECTORY, "repman_generate_index"),
            (lambda: repman.last_index_rows("SHA1SUMS"), repman.NotFound, OSError, repman.NOT_FOUND,
             "repman_last_index_rows"),
        ]
        for call, cls, base, code, entry in cases:
            with self.subTest(cls=cls.__name__, code=code):
                with self.assertRaises(cls) as caught:
                    call()
                error = caught.exception
                self.assertIsInstance(error, repman.Error)
                self.assertIsInstance(error, base)
                self.assertEqual(error.code, code)
                self.assertEqual(error.entry, entry)
                self.assertEqual(str(error), repman.last_error())
                self.assertEqual(repman.last_error_code(), code)
                self.assertNotEqual(repman.code_text(code), repman.code_text(repman.OK))
        repman.disable_reporting(repman.REPORT_STORAGE_INDEX)
        with self.assertRaises(repman.Error) as caught:
            repman.generate_index(MARCH_5TH_2004, "G")
        self.assertEqual(caught.exception.code, repman.SWITCHED_OFF)
        self.assertEqual(repman.code_text(999), "unknown code")

    def test_not_started_and_busy_in_a_process_of_their_own(self):
        result = run_python(
            "import repman, sqlite3\n"
            "try:\n"
            "    repman.get_root_path()\n"
            "except repman.NotStarted as e:\n"
            "    print('not started', e.code)\n"
            "db = sqlite3.connect(%r, isolation_level=None)\n"
            "db.execute('BEGIN EXCLUSIVE')\n"
            "repman.start()\n"
            "print('start code', repman.last_error_code())\n"
            "repman.set_index_update(5)\n"
            "try:\n"
            "    repman.stop()\n"
            "except repman.Busy as e:\n"
            "    print('stop', type(e).__name__, e.code, e.entry)\n"
            % os.path.join(ROOT, "busy.sqlite"),
            REPMAN_SETTINGS=os.path.join(ROOT, "busy.sqlite"), REPMAN_SETTINGS_WAIT_MS="100")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.split("\n")[:3],
                         ["not started 1", "start code 10", "stop Busy 10 repman_stop"])


class NativeFeel(unittest.TestCase):
    def test_version_signatures_and_docstrings(self):
        self.assertEqual(repman.__version__, VERSION)
        self.assertEqual(repman.version_number(),
                         sum(int(part) * scale for part, scale in zip(VERSION.split("."), (1000000, 1000, 1))))
        signature = inspect.signature(repman.make_report_file_name)
        self.assertEqual([(p.name, p.default) for p in signature.parameters.values()][1:5],
                         [("object", None), ("name", None), ("label_text", None), ("extra_text", None)])
        self.assertEqual(repr(signature.parameters["extension"].default), "<required>")
        self.assertIs(signature.parameters["last_existing"].default, False)
        self.assertEqual(signature.parameters["last_existing"].annotation, bool)
        self.assertIs(inspect.signature(repman.write_accounting_record).parameters["fifth_text"].default, None)
        self.assertIs(inspect.signature(repman.get_root_path).return_annotation, str)
        for name in repman.ENTRIES:
            with self.subTest(entry=name):
                doc = getattr(repman, name).__doc__
                self.assertIn("repman_" + name, doc)
                self.assertNotIn("Calls repman_", doc, "no words of its own")
        self.assertIn("NothingToIndex", repman.generate_index.__doc__)
        self.assertIn("index.htm and 00Index", repman.generate_index.__doc__)

    def test_module_version_and_session_read_and_write_the_store_only_when_started(self):
        store = os.path.join(ROOT, "session", "settings.sqlite")
        result = subprocess.run([sys.executable, "-m", "repman", "--version"], capture_output=True, text=True,
                                env=dict(os.environ, REPMAN_SETTINGS=store), timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.split("\n")[0], "repman (Python) " + VERSION)
        self.assertTrue(result.stdout.split("\n")[1].startswith("library %s (" % VERSION), result.stdout)
        self.assertFalse(os.path.exists(store), "the version opened the store")
        self.assertFalse(os.path.exists(os.path.dirname(store)), "the version made the store's directory")

        result = run_python("import repman\n"
                            "with repman.session() as m:\n"
                            "    m.set_index_update(33)\n"
                            "try:\n"
                            "    repman.get_index_update()\n"
                            "except repman.NotStarted:\n"
                            "    print('stopped')\n", REPMAN_SETTINGS=store)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "stopped\n")
        import sqlite3
        with sqlite3.connect(store) as db:
            self.assertEqual(db.execute("SELECT value FROM settings WHERE name = 'Index Update [min]'").fetchall(),
                             [(33,)])


class ProgressLifetime(unittest.TestCase):
    # One thread indexes with a progress function; another sets none after three calls. The
    # wrapper the library still calls must outlive that second call.
    REPRODUCTION = """
import os, threading, time, repman
store = os.path.join(os.environ["REPMAN_DRIVE_E"], "Progress")
os.makedirs(store)
for i in range(24):
    with open(os.path.join(store, "f%02d.04o" % i), "wb") as f:
        f.write(os.urandom(256 * 1024))
repman.start()
repman.set_index_path("E:\\\\Progress\\\\")
repman.set_index_extensions(["*.*"])
repman.enable_reporting(repman.REPORT_STORAGE_INDEX)
repman.set_index_checksums("sha512")
calls = []
third = threading.Event()
def progress(*counts):
    calls.append(counts)
    if len(calls) == 3:
        third.set()
        time.sleep(0.5)  # the other thread lets go of the function meanwhile
def unset():
    third.wait(30)
    repman.set_index_progress(None)
    repman.set_index_progress(lambda *counts: None)
repman.set_index_progress(progress)
setter = threading.Thread(target=unset)
setter.start()
repman.generate_index(1078484400.0, "progress lifetime")
setter.join()
print(len(calls), calls[-1])
"""

    def test_a_function_replaced_during_an_index_is_called_safely(self):
        for round in range(3):
            with self.subTest(round=round):
                drive = os.path.join(ROOT, "progress-%d" % round)
                os.makedirs(drive)
                result = run_python(self.REPRODUCTION, REPMAN_DRIVE_E=drive,
                                    REPMAN_SETTINGS=os.path.join(drive, "settings.sqlite"))
                self.assertEqual(result.returncode, 0, "exit %d: %s" % (result.returncode, result.stderr))
                # Every file's call reached the first function: the library kept calling it.
                self.assertEqual(result.stdout.split(" ", 1)[0], "25")

    def test_only_the_function_in_use_is_kept_once_nothing_runs(self):
        repman.start()
        for _ in range(20):
            repman.set_index_progress(lambda *counts: None)
        self.assertEqual(len(repman._progress_kept), 1)
        repman.set_index_progress(None)
        self.assertEqual(repman._progress_kept, [])


if __name__ == "__main__":
    try:
        unittest.main()
    finally:
        shutil.rmtree(ROOT, ignore_errors=True)
