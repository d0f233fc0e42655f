"""Where this copy of the package finds libtelk.so.1 and the programs beside
it. The build writes its own copy of the package with its bin/ folder here;
in the sources it is None, and the installed private folders are used."""

LIBRARY_FOLDER = None
