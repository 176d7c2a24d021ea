# The Debian package: what it holds beside the program (its copyright and
# changelog), and how CPack writes it. scripts/package.sh makes it.
include(GNUInstallDirs)

set(PACKAGE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/velquorn)
set(PACKAGE_CHANGELOG ${PROJECT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${PACKAGE_CHANGELOG}
    COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${PACKAGE_CHANGELOG}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
    COMMENT "Compressing the changelog")
add_custom_target(package_changelog ALL DEPENDS ${PACKAGE_CHANGELOG})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${PACKAGE_CHANGELOG} DESTINATION ${PACKAGE_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velquorn)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Tarnwick)
set(CPACK_PACKAGE_CONTACT "Tarnwick <velquorn@tarnwick.nl>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "address book that keeps contacts in a CSV file")
# The long description; CPack puts the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${VELQUORN_PRODUCT_NAME} is a small address book for one person. One window
shows the contacts as a table of first name, surname, address, town,
postcode, telephone number and e-mail address; a panel beside it edits the
current contact. The book is saved to and loaded from a plain
comma-separated file.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://velquorn.tarnwick.nl/)
# The libraries the program links, found by dpkg-shlibdeps, and the fonts
# that stand in for the windows' own.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-urw-base35")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_SOURCE_DIR}/dist)
include(CPack)
