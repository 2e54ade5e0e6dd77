# The version is written once, in the newest entry of debian/changelog, which dpkg reads when
# it builds the package; the project takes it from there (ORVU_VERSION), and the AppStream
# release list is checked against it by the install.version test.
set(orvu_changelog ${CMAKE_CURRENT_LIST_DIR}/../debian/changelog)
file(STRINGS ${orvu_changelog} orvu_changelog_head LIMIT_COUNT 1)
if(NOT orvu_changelog_head MATCHES "^orvu \\(([0-9]+\\.[0-9]+\\.[0-9]+)\\) ")
  message(FATAL_ERROR "debian/changelog does not begin with 'orvu (X.Y.Z) ': "
                      "'${orvu_changelog_head}'")
endif()
set(ORVU_VERSION ${CMAKE_MATCH_1})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${orvu_changelog})
