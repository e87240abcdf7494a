#!/usr/bin/python3
"""The Tilewright encoding service: an FTP server that encodes uploaded bitmaps
into the game client's picture formats with tilewright-cli. The program lies
in the package tilewright_service beside this file."""

import os
import sys

# The service writes nothing beside its own files, not even compiled modules:
# installed, they lie in the system's share folder.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))

from tilewright_service.program import main  # noqa: E402

if __name__ == "__main__":
    main(sys.argv[1:])
