"""Where this copy of the package finds libtelk.so.1 and the programs. The
build writes its own copy of the package with its bin/ folder, which holds
both, as LIBRARY_FOLDER; otherwise (these sources, and the copy the install
rules write with their prefix) the installed folders under INSTALL_PREFIX."""

LIBRARY_FOLDER = None
INSTALL_PREFIX = "/usr"
# {multiarch} is the running interpreter's, so one package serves every
# architecture's library.
LIBRARY_SUBFOLDER = "lib/{multiarch}"
PROGRAMS_SUBFOLDER = "bin"
