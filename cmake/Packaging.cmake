# The release package: one ZIP with what a user puts beside the softphone
# (the DLL and its settings file), what helps them wire and check it (the pin
# panel, the bench host, the guide as one page with its pictures inside), the
# licence and the notices of what is linked in. scripts/package installs this
# component and packs it with packaging/pack-zip, which fixes the entries'
# order, times and modes so that the zip is reproducible.

set(PELLUMO_RELEASE_NAME Pellumo-${PROJECT_VERSION}-win32)
set(PELLUMO_PACKAGE_DIR ${CMAKE_BINARY_DIR}/package)
# One linker map per program of the zip: the notices test reads every archive
# that gave the program an object.
set(PELLUMO_MAP_DIR ${CMAKE_BINARY_DIR}/maps)
file(MAKE_DIRECTORY ${PELLUMO_MAP_DIR} ${PELLUMO_PACKAGE_DIR}/files)
# The zip's name, for scripts/package and scripts/reproduce.
file(CONFIGURE OUTPUT ${PELLUMO_PACKAGE_DIR}/release-name CONTENT "${PELLUMO_RELEASE_NAME}\n")

# A program of the zip: it gets the version headers (Version.cmake), writes
# its linker map to PELLUMO_MAP_DIR and is installed into the release. Every
# program the zip holds is named here.
function(pellumo_release_program target)
  target_link_libraries(${target} PRIVATE pellumo_version)
  target_link_options(${target} PRIVATE "-Wl,-Map=${PELLUMO_MAP_DIR}/$<TARGET_FILE_NAME:${target}>.map")
  set_property(TARGET ${target} APPEND PROPERTY ADDITIONAL_CLEAN_FILES
    "${PELLUMO_MAP_DIR}/$<TARGET_FILE_NAME:${target}>.map")
  install(TARGETS ${target} RUNTIME DESTINATION . COMPONENT release)
  # For the release tests, which check every program of the zip.
  set_property(GLOBAL APPEND PROPERTY PELLUMO_RELEASE_PROGRAMS ${target})
endfunction()

pellumo_release_program(Pellumo)
pellumo_release_program(pellumo-bench)
pellumo_release_program(pellumo-panel)

install(FILES
  ${PROJECT_SOURCE_DIR}/packaging/Pellumo.cfg
  ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION . COMPONENT release)

# The documents need Python, pandoc and Debian's package records (the
# scripts install all three); elsewhere, as in a native Windows build, the
# programs still build, and the release lacks the page and the notices.
find_program(PELLUMO_PYTHON python3)
find_program(PELLUMO_PANDOC pandoc)
find_program(PELLUMO_DPKG_QUERY dpkg-query)
if(NOT PELLUMO_PYTHON OR NOT PELLUMO_PANDOC OR NOT PELLUMO_DPKG_QUERY)
  message(WARNING "no python3, pandoc or dpkg-query: the release lacks the guide's page and the notices")
  return()
endif()

# The guide as one page: pandoc puts every picture the guide shows into it
# (pandoc 2.19 renamed --self-contained to --embed-resources).
execute_process(COMMAND ${PELLUMO_PANDOC} --version OUTPUT_VARIABLE pandoc_version)
string(REGEX MATCH "[0-9]+(\\.[0-9]+)+" pandoc_version "${pandoc_version}")
if(pandoc_version VERSION_LESS 2.19)
  set(embed --self-contained)
else()
  set(embed --embed-resources --standalone)
endif()
file(GLOB_RECURSE guide_pictures CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/docs/*.svg ${PROJECT_SOURCE_DIR}/docs/*.png)
set(guide_page ${PELLUMO_PACKAGE_DIR}/files/user-guide.html)
add_custom_command(OUTPUT ${guide_page}
  COMMAND ${PELLUMO_PANDOC} --from=gfm --to=html5 --standalone ${embed} --fail-if-warnings
          --no-highlight --template=${PROJECT_SOURCE_DIR}/packaging/guide-template.html
          "--metadata=pagetitle:Pellumo ${PROJECT_VERSION} user guide"
          --variable=version:${PROJECT_VERSION}
          --resource-path=${PROJECT_SOURCE_DIR}/docs
          --output=${guide_page} ${PROJECT_SOURCE_DIR}/docs/user-guide.md
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/user-guide.md ${guide_pictures}
          ${PROJECT_SOURCE_DIR}/packaging/guide-template.html
  COMMENT "Making the guide's page"
  VERBATIM)

# The README, with its link to the guide pointing at the page.
set(zip_readme ${PELLUMO_PACKAGE_DIR}/files/README.md)
add_custom_command(OUTPUT ${zip_readme}
  COMMAND ${PELLUMO_PYTHON} ${PROJECT_SOURCE_DIR}/packaging/zip-readme
          ${PROJECT_SOURCE_DIR}/README.md ${zip_readme}
  DEPENDS ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/zip-readme
  VERBATIM)

# The notices, from Debian's copyright files and jsoncpp's own source (which
# the scripts unpack into deps/src before they build it).
set(PELLUMO_JSONCPP_SOURCE ${PROJECT_SOURCE_DIR}/deps/src/jsoncpp-${jsoncpp_VERSION}
  CACHE PATH "The jsoncpp source the build's jsoncpp was built from (for its licence)")
set(make_notices ${PROJECT_SOURCE_DIR}/packaging/make-notices)
execute_process(COMMAND ${PELLUMO_PYTHON} ${make_notices} --inputs ${PELLUMO_JSONCPP_SOURCE}
  OUTPUT_VARIABLE notice_texts OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" notice_texts "${notice_texts}")
set(notices ${PELLUMO_PACKAGE_DIR}/files/THIRD-PARTY-NOTICES.txt)
add_custom_command(OUTPUT ${notices}
  COMMAND ${PELLUMO_PYTHON} ${make_notices} ${notices} ${PELLUMO_JSONCPP_SOURCE} ${jsoncpp_VERSION}
  DEPENDS ${make_notices} ${notice_texts}
  COMMENT "Collecting the third-party notices"
  VERBATIM)

add_custom_target(release_documents ALL DEPENDS ${guide_page} ${zip_readme} ${notices})
install(FILES ${guide_page} ${zip_readme} ${notices} DESTINATION . COMPONENT release)
