"""What the package holds once per process: the loaded library, the
folder it came from, and its one station. Importing this loads the library
and checks it; any mismatch is an ImportError that says which."""
from . import _library
from ._station import Station

_library.check_layout(_library.RECORDS, _library.ASSERTED_LAYOUT)
library, folder = _library.load(_library.candidate_folders())
station = Station(library)
