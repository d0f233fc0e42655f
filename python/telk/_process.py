"""What the package holds once per process: the loaded library and the
folder it came from. Importing this loads the library and checks it; any
mismatch is an ImportError that says which."""
from . import _library
from ._station import Station

_library.check_layout(_library.RECORDS, _library.ASSERTED_LAYOUT)
library, folder = _library.load(_library.candidate_folders())


def new_station() -> Station:
    """A station of its own, for one Line or one decode."""
    return Station(library)
