"""python3 -m repman --version: the module's version and that of the library it loads, which
starts nothing and reads no settings store."""
import sys

import repman


def main(argv):
    if argv != ["--version"]:
        print("usage: python3 -m repman --version", file=sys.stderr)
        return 2
    print("repman (Python) " + repman.__version__)
    try:
        print("library %s (%s)" % (repman.version(), repman.library_path()))
    except OSError as error:
        print("repman: %s" % error, file=sys.stderr)
        return 3
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
