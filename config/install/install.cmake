# The installed form. The programs live in a folder of their own,
# <prefix>/lib/tevu-desktop, which carries the bundle marker: that folder is all the
# self-updater ever replaces. A launcher in <prefix>/bin, the desktop entry and the
# icons of the hicolor theme go with it. The default prefix is the user's ~/.local.
set(TEVU_BUNDLE_ID com.tevu.desktop)
set(TEVU_BUNDLE_DIR lib/tevu-desktop)
set(TEVU_BUNDLE_MARKER_NAME bundle.json)
# GTK names the windows' class after the program.
set(TEVU_WM_CLASS Tevu-desktop)

# Everything the bundle folder holds, as its marker lists it: the updater replaces only a
# folder holding nothing else. Keep it in step with the install() lines below.
set(TEVU_BUNDLE_FILES ${TEVU_BUNDLE_MARKER_NAME} tevu-calendar tevu-desktop)
list(TRANSFORM TEVU_BUNDLE_FILES PREPEND "\"" OUTPUT_VARIABLE quoted)
list(TRANSFORM quoted APPEND "\"")
list(JOIN quoted ", " TEVU_BUNDLE_FILES_JSON)

# Written outside the folder the programs are built into, so that a build tree never
# passes for an installed bundle.
set(TEVU_BUNDLE_MARKER ${CMAKE_BINARY_DIR}/bundle/${TEVU_BUNDLE_MARKER_NAME})
configure_file(${CMAKE_CURRENT_LIST_DIR}/bundle.json.in ${TEVU_BUNDLE_MARKER} @ONLY)

# The product name the user sees, from its one place in the configuration.
file(STRINGS ${PROJECT_SOURCE_DIR}/config/config.hpp brand_line REGEX "BRAND = \"")
string(REGEX REPLACE ".*BRAND = \"([^\"]*)\".*" "\\1" TEVU_BRAND "${brand_line}")
if(TEVU_BRAND STREQUAL "")
  message(FATAL_ERROR "no BRAND in config/config.hpp")
endif()

pkg_check_modules(GDKPIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
add_executable(tevu-icon-sizes ${CMAKE_CURRENT_LIST_DIR}/icon_sizes.cpp)
target_link_libraries(tevu-icon-sizes PRIVATE PkgConfig::GDKPIXBUF)
set_target_properties(tevu-icon-sizes PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
set(TEVU_ICON_SIZES 16 22 24 32 48 64 128 256 512)
set(TEVU_ICON_THEME ${CMAKE_BINARY_DIR}/icons/hicolor)
set(icon_files)
foreach(n IN LISTS TEVU_ICON_SIZES)
  list(APPEND icon_files ${TEVU_ICON_THEME}/${n}x${n}/apps/${TEVU_BUNDLE_ID}.png)
endforeach()
add_custom_command(
  OUTPUT ${icon_files}
  COMMAND tevu-icon-sizes ${PROJECT_SOURCE_DIR}/config/icons/icon.png ${TEVU_ICON_THEME} ${TEVU_BUNDLE_ID} ${TEVU_ICON_SIZES}
  DEPENDS tevu-icon-sizes ${PROJECT_SOURCE_DIR}/config/icons/icon.png
  COMMENT "Scaling the application icon")
add_custom_target(tevu-icons ALL DEPENDS ${icon_files})

install(TARGETS tevu-desktop tevu-calendar RUNTIME DESTINATION ${TEVU_BUNDLE_DIR})
install(FILES ${TEVU_BUNDLE_MARKER} DESTINATION ${TEVU_BUNDLE_DIR})
foreach(n IN LISTS TEVU_ICON_SIZES)
  install(FILES ${TEVU_ICON_THEME}/${n}x${n}/apps/${TEVU_BUNDLE_ID}.png DESTINATION share/icons/hicolor/${n}x${n}/apps)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/config/icons/tevu-symbolic.svg DESTINATION share/icons/hicolor/symbolic/apps OPTIONAL)
install(CODE "
set(TEVU_BUNDLE_ID [[${TEVU_BUNDLE_ID}]])
set(TEVU_BUNDLE_DIR [[${TEVU_BUNDLE_DIR}]])
set(TEVU_BRAND [[${TEVU_BRAND}]])
set(TEVU_WM_CLASS [[${TEVU_WM_CLASS}]])
set(TEVU_ENTRY_TEMPLATE [[${CMAKE_CURRENT_LIST_DIR}/desktop-entry.in]])
")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/install_entry.cmake)

# `cmake --build <build> --target tevu-release` makes the update bundle that the
# self-updater installs, <build>/release/tevu-desktop-<version>-<platform>.tar.gz: one
# folder tevu-desktop-<version>/ holding the bundle folder's contents, so that unpacking
# it anywhere makes a folder of the app's own.
set(TEVU_RELEASE_STAGE ${CMAKE_BINARY_DIR}/release/stage)
set(TEVU_RELEASE_FOLDER tevu-desktop-${PROJECT_VERSION})
set(TEVU_RELEASE_ARCHIVE ${CMAKE_BINARY_DIR}/release/tevu-desktop-${PROJECT_VERSION}-${TEVU_PLATFORM_KEY}.tar.gz)
add_custom_target(tevu-release
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${TEVU_RELEASE_STAGE}
  COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${TEVU_RELEASE_STAGE} --strip
  COMMAND ${CMAKE_COMMAND} -E rename ${TEVU_RELEASE_STAGE}/${TEVU_BUNDLE_DIR} ${TEVU_RELEASE_STAGE}/${TEVU_RELEASE_FOLDER}
  COMMAND tar --sort=name --owner=0 --group=0 --numeric-owner -C ${TEVU_RELEASE_STAGE}
          -czf ${TEVU_RELEASE_ARCHIVE} ${TEVU_RELEASE_FOLDER}
  COMMAND ${CMAKE_COMMAND} -E echo "release bundle: ${TEVU_RELEASE_ARCHIVE}"
  DEPENDS tevu-desktop tevu-calendar tevu-icons
  VERBATIM)
