# Runs at install time, when the prefix is final (`cmake --install --prefix` may name
# another than the configured one): the launcher and the desktop entry.
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")

set(launcher "${root}/bin/tevu-desktop")
message(STATUS "Installing: ${launcher}")
file(MAKE_DIRECTORY "${root}/bin")
file(REMOVE "${launcher}")
file(CREATE_LINK "../${TEVU_BUNDLE_DIR}/tevu-desktop" "${launcher}" SYMBOLIC)

# Exec names the launcher by its full path: the prefix's bin need not be on PATH.
# A path with characters the desktop-entry format reserves is quoted by its rules,
# then escaped once more as a string value.
set(TEVU_EXEC "${CMAKE_INSTALL_PREFIX}/bin/tevu-desktop")
if(TEVU_EXEC MATCHES "[\n\r]")
  message(FATAL_ERROR "the install prefix holds a line break: no desktop entry can name it")
endif()
if(NOT TEVU_EXEC MATCHES "^[A-Za-z0-9/._+-]+$")
  string(REPLACE "\\" "\\\\" TEVU_EXEC "${TEVU_EXEC}")
  string(REPLACE "\"" "\\\"" TEVU_EXEC "${TEVU_EXEC}")
  string(REPLACE "`" "\\`" TEVU_EXEC "${TEVU_EXEC}")
  string(REPLACE "$" "\\$" TEVU_EXEC "${TEVU_EXEC}")
  set(TEVU_EXEC "\"${TEVU_EXEC}\"")
  string(REPLACE "\\" "\\\\" TEVU_EXEC "${TEVU_EXEC}")
endif()
string(REPLACE "%" "%%" TEVU_EXEC "${TEVU_EXEC}")

set(entry "${root}/share/applications/${TEVU_BUNDLE_ID}.desktop")
message(STATUS "Installing: ${entry}")
configure_file("${TEVU_ENTRY_TEMPLATE}" "${entry}" @ONLY)
