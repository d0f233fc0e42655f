# Run by cpack after it built the packages (CPACK_POST_BUILD_SCRIPTS). CPack
# gives a package with a library below /usr/lib maintainer scripts that call
# ldconfig; Debian runs ldconfig through libc's trigger instead, which
# libtelk1 activates (debian/libtelk1/triggers). Its package is built again
# from its own contents without those two scripts.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    get_filename_component(name "${package}" NAME)
    if(NOT name MATCHES "^libtelk1_")
        continue()
    endif()
    set(tree "${package}.contents")
    file(REMOVE_RECURSE "${tree}")
    execute_process(COMMAND dpkg-deb --raw-extract "${package}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE "${tree}/DEBIAN/postinst" "${tree}/DEBIAN/postrm")
    execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip --build "${tree}" "${package}"
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE "${tree}")
endforeach()
