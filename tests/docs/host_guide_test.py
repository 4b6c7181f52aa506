"""The host guide against the code: every entry of repman_c.h and every settings key of the key
table appears in it, so a new entry or key cannot be left out of the guide.

Usage: host_guide_test.py GUIDE HEADER KEYS
"""
import re
import sys
import unittest

GUIDE, HEADER, KEYS = sys.argv[1:4]
del sys.argv[1:4]


def header_entries(text):
    """The names of the entries a header declares."""
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return set(re.findall(r"REPMAN_C_API\s+[^;]*?REPMAN_C_CALL\s+(repman_\w+)\s*\(", text, flags=re.S))


def header_codes(text):
    """The failure codes: the REPMAN_* numbers that are not report types."""
    return {name for name in re.findall(r"#define\s+(REPMAN_[A-Z_]+)\s+\(?-?\d+\)?", text)
            if not name.startswith("REPMAN_REPORT_") and not name.startswith("REPMAN_VERSION")
            and name != "REPMAN_ERROR"}


def stored_keys(text):
    """The value names of the key table: every quoted text but the section names and defaults."""
    texts = re.findall(r'"((?:[^"\\]|\\.)*)"', re.sub(r"//[^\n]*", "", text))
    others = {"repman/types.h", "Reports", "Reports\\\\", "Ravelink", "C:\\\\Temp\\\\"}
    return {t for t in texts if t not in others and not t.startswith("*")}


class Guide(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(GUIDE, encoding="utf-8") as f:
            cls.guide = f.read()
        with open(HEADER) as f:
            cls.header = f.read()
        with open(KEYS) as f:
            cls.keys = f.read()

    def test_every_entry_of_the_header(self):
        entries = header_entries(self.header)
        self.assertGreater(len(entries), 30, "the header was not read")
        missing = sorted(e for e in entries if "`" + e + "(" not in self.guide)
        self.assertEqual(missing, [], "entries of repman_c.h that the guide's table lacks")

    def test_every_failure_code_with_what_to_do(self):
        codes = header_codes(self.header)
        self.assertIn("REPMAN_BUSY", codes)
        for code in sorted(codes):
            with self.subTest(code=code):
                row = re.search(r"^\s*\| `%s` \| (\d+) \|" % code, self.guide, flags=re.M)
                self.assertIsNotNone(row, "the guide's table of codes lacks " + code)
                number = re.search(r"#define\s+%s\s+\(?(-?\d+)\)?" % code, self.header).group(1)
                self.assertEqual(row.group(1), number, code)

    def test_every_settings_key(self):
        keys = stored_keys(self.keys)
        self.assertIn("Index Checksums", keys)
        missing = sorted(k for k in keys if '"%s' % k.replace("\\\\", "\\") not in self.guide)
        self.assertEqual(missing, [], "settings keys that the guide's table lacks")

    def test_a_new_entry_code_or_key_is_seen(self):
        # The checks above are only as good as their reading: one more of each, written as the
        # others are, must be found missing.
        added = self.header.replace("#ifdef __cplusplus\n}", "#define REPMAN_SOMETHING_NEW 99\n"
                                    "REPMAN_C_API int32_t REPMAN_C_CALL repman_get_thing(\n"
                                    "    char* buffer, uint32_t size);\n#ifdef __cplusplus\n}")
        self.assertNotEqual(added, self.header)
        self.assertEqual(header_entries(added) - header_entries(self.header), {"repman_get_thing"})
        self.assertEqual(header_codes(added) - header_codes(self.header), {"REPMAN_SOMETHING_NEW"})
        keys = self.keys.replace('inline constexpr const char* kIndexPath = "Index Path";',
                                 'inline constexpr const char* kIndexPath = "Index Path";\n'
                                 'inline constexpr const char* kNew = "Index Something";')
        self.assertEqual(stored_keys(keys) - stored_keys(self.keys), {"Index Something"})

    def test_the_store_and_threads_are_stated_as_they_are(self):
        for stale in ("creates no thread of its own", "read at each access", "loading reads the store"):
            self.assertFalse(stale in self.guide, "the guide still says: " + stale)
        for stated in ("keeps no thread of its own", "loading the library reads and writes no store"):
            self.assertTrue(stated in self.guide, "the guide does not say: " + stated)


if __name__ == "__main__":
    unittest.main()
