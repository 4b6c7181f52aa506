"""The C interface from Python through ctypes: a language without C++ loads the library and uses
settings, a report name, an accounting line and an index.

Usage: c_interface_ctypes_test.py LIBRARY
Everything the library touches (settings store, drives, temporary directory) is a temporary
directory of this test; it is set up before the library is loaded, since loading reads the store.
"""
import ctypes
import os
import shutil
import sys
import tempfile
import unittest

LIBRARY = sys.argv.pop(1) if len(sys.argv) > 1 else None

MARCH_5TH_2004 = 1078484400.0  # 2004-03-05 11:00:00 as a library time
MARCH_5TH_2004_EARLIER = 1078482030.7  # 10:20:30.7 the same day


class HostObject(ctypes.Structure):
    pass


HostObject._fields_ = [
    ("name", ctypes.c_char_p),
    ("label", ctypes.c_char_p),
    ("parent", ctypes.POINTER(HostObject)),
]

i32 = ctypes.c_int32
u32 = ctypes.c_uint32
text = ctypes.c_char_p
buffer = ctypes.c_char_p  # a writable buffer made with create_string_buffer
SIGNATURES = {
    "repman_start": [],
    "repman_set_root_path": [text],
    "repman_get_root_path": [buffer, u32, ctypes.POINTER(u32)],
    "repman_get_report_directory": [ctypes.c_double, buffer, u32, ctypes.POINTER(u32)],
    "repman_set_client": [text],
    "repman_make_report_file_name": [ctypes.c_double, ctypes.POINTER(HostObject), text, text, text, text, i32,
                                     buffer, u32, ctypes.POINTER(u32)],
    "repman_get_reporting": [i32, ctypes.POINTER(i32)],
    "repman_enable_reporting": [i32],
    "repman_set_accounting_info": [text, text, text, text],
    "repman_get_accounting_info": [buffer, u32, ctypes.POINTER(u32), ctypes.POINTER(i32)],
    "repman_write_accounting_record": [text, text, ctypes.c_double, ctypes.c_double, i32, text, text, text,
                                       text, text],
    "repman_set_index_update": [i32],
    "repman_get_index_update": [ctypes.POINTER(i32)],
    "repman_set_index_path": [text],
    "repman_set_index_extensions": [ctypes.POINTER(text), i32],
    "repman_get_index_extensions": [buffer, u32, ctypes.POINTER(u32), ctypes.POINTER(i32)],
    "repman_generate_index": [ctypes.c_double, text],
}

REPORT_STORAGE_INDEX = 5
REPORT_STORAGE_00INDEX = 6


def load():
    library = ctypes.CDLL(LIBRARY)
    for name, arguments in SIGNATURES.items():
        function = getattr(library, name)
        function.argtypes = arguments
        function.restype = i32
    return library


def get_text(function, *leading):
    """A text getter's result: asks for the size first, then fetches it into exactly that room."""
    needed = u32(0)
    assert function(*leading, None, 0, ctypes.byref(needed)) == -1
    room = ctypes.create_string_buffer(needed.value)
    assert function(*leading, room, needed.value, ctypes.byref(needed)) == 0
    return room.value.decode()


def get_list(function):
    needed = u32(0)
    count = i32(0)
    function(None, 0, ctypes.byref(needed), ctypes.byref(count))
    room = ctypes.create_string_buffer(needed.value)
    assert function(room, needed.value, ctypes.byref(needed), ctypes.byref(count)) == 0
    return room.raw[: needed.value].split(b"\0")[: count.value]


class CInterfaceFromPython(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="repman-ctypes-")
        for letter in "CDE":
            drive = os.path.join(cls.root, "drive_" + letter.lower())
            os.makedirs(drive)
            os.environ["REPMAN_DRIVE_" + letter] = drive
        os.environ["REPMAN_SETTINGS"] = os.path.join(cls.root, "settings.sqlite")
        os.environ["TMPDIR"] = os.path.join(cls.root, "drive_d")
        os.environ["XDG_DATA_HOME"] = os.path.join(cls.root, "data")
        os.environ["XDG_CONFIG_HOME"] = os.path.join(cls.root, "config")
        cls.lib = load()
        assert cls.lib.repman_start() == 0

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root)

    def drive(self, letter, *parts):
        return os.path.join(self.root, "drive_" + letter.lower(), *parts)

    def test_settings(self):
        lib = self.lib
        self.assertEqual(lib.repman_set_root_path(b"D:\\Data"), 0)
        self.assertEqual(lib.repman_set_root_path(None), -1)
        self.assertEqual(get_text(lib.repman_get_root_path), "D:\\Data\\")
        self.assertEqual(lib.repman_set_index_update(25), 0)
        minutes = i32(0)
        self.assertEqual(lib.repman_get_index_update(ctypes.byref(minutes)), 0)
        self.assertEqual(minutes.value, 25)
        self.assertEqual(lib.repman_set_accounting_info(b"S", b"L", b"", b"K"), 0)
        self.assertEqual(get_list(lib.repman_get_accounting_info), [b"S", b"L", b"", b"K"])
        on = i32(7)
        self.assertEqual(lib.repman_get_reporting(13, ctypes.byref(on)), -1)
        self.assertEqual(on.value, 7)

    def test_report_name(self):
        lib = self.lib
        self.assertEqual(lib.repman_set_root_path(b"D:\\Data"), 0)
        station = HostObject(b"Station", b"North", None)
        rover = HostObject(b"Rover", None, ctypes.pointer(station))
        name = get_text(lib.repman_make_report_file_name, MARCH_5TH_2004, ctypes.byref(rover), b"Status", None,
                        None, b"xml", 0)
        self.assertEqual(name, "Status [North] $A.xml")
        day = self.drive("D", "Data", "Reports", "Year.04", "Month.Mar", "Day.05")
        for letter in "AB":
            with open(os.path.join(day, "Status [North] $%s.xml" % letter), "w") as f:
                f.write("report")
        self.assertEqual(get_text(lib.repman_make_report_file_name, MARCH_5TH_2004, ctypes.byref(rover), b"Status",
                                  None, None, b"xml", 0), "Status [North] $C.xml")
        self.assertEqual(get_text(lib.repman_make_report_file_name, MARCH_5TH_2004, ctypes.byref(rover), None,
                                  None, None, b"xml", 1), "Rover [North] $A.xml")
        self.assertEqual(get_text(lib.repman_get_report_directory, MARCH_5TH_2004),
                         "D:\\Data\\Reports\\Year.04\\Month.Mar\\Day.05\\")

    def test_accounting_line(self):
        lib = self.lib
        self.assertEqual(lib.repman_set_root_path(b"E:\\Accounts"), 0)
        self.assertEqual(lib.repman_set_accounting_info(b"S", b"L", b"M", b"K"), 0)
        self.assertEqual(lib.repman_write_accounting_record(b"(XYZ)", b"A", MARCH_5TH_2004_EARLIER, MARCH_5TH_2004,
                                                            42, b"B", b"C", b"D", b"E", b""), 0)
        path = self.drive("E", "Accounts", "Reports", "Year.04", "Month.Mar", "Day.05", "Accounting040305.txt")
        with open(path, "rb") as f:
            self.assertEqual(f.read(), b"A;05.03.2004;10:20:30;05.03.2004;11:00:00;;S;B;C;D;L;M;;42;XYZ;E;K\n")

    def test_index(self):
        lib = self.lib
        store = self.drive("E", "Store")
        os.makedirs(store)
        with open(os.path.join(store, "a.04o"), "w") as f:
            f.write("observations")
        self.assertEqual(lib.repman_set_index_path(b"E:\\Store\\"), 0)
        patterns = (text * 2)(b"*.??o", b"*.zip")
        self.assertEqual(lib.repman_set_index_extensions(patterns, 2), 0)
        self.assertEqual(get_list(lib.repman_get_index_extensions), [b"*.??o", b"*.zip"])
        self.assertEqual(lib.repman_enable_reporting(REPORT_STORAGE_INDEX), 0)
        self.assertEqual(lib.repman_enable_reporting(REPORT_STORAGE_00INDEX), 0)
        self.assertEqual(lib.repman_generate_index(MARCH_5TH_2004, b"Python host"), 0)
        with open(os.path.join(store, "00Index"), "rb") as f:
            self.assertIn(b"a.04o", f.read())
        with open(os.path.join(store, "index.htm"), "rb") as f:
            self.assertIn(b"Python host", f.read())


if __name__ == "__main__":
    if LIBRARY is None:
        sys.exit("usage: c_interface_ctypes_test.py LIBRARY")
    unittest.main()
