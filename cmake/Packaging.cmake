# The release package: one ZIP with what a user puts beside the softphone
# (the DLL and its settings file), what helps them wire and check it (the pin
# panel, the bench host, the guide as one page with its pictures inside), a
# read-me and the release notes in plain text, the licence and the notices of
# what is linked in. scripts/package installs this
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

install(FILES ${PROJECT_SOURCE_DIR}/packaging/Pellumo.cfg DESTINATION . COMPONENT release)

# One Python makes, packs and checks the release: Debian's own, which the
# scripts install, not whichever comes first on PATH (the zip's bytes depend
# on its zipfile and zlib). scripts/package and the release tests take it
# from here.
set(PELLUMO_PYTHON /usr/bin/python3 CACHE FILEPATH "The Python that makes, packs and checks the release")

# The release needs its documents, so a missing tool stops the build. A
# build of the programs alone (as on Windows) turns them off.
option(PELLUMO_RELEASE_DOCUMENTS "Make the guide's page, the read-me and the notices of the release" ON)
if(NOT PELLUMO_RELEASE_DOCUMENTS)
  return()
endif()
find_program(PELLUMO_PANDOC pandoc)
find_program(PELLUMO_DPKG_QUERY dpkg-query)
foreach(tool PELLUMO_PYTHON PELLUMO_PANDOC PELLUMO_DPKG_QUERY)
  if(NOT EXISTS "${${tool}}")
    message(FATAL_ERROR "${tool} (${${tool}}) is missing: the release's documents need Python, "
      "pandoc and Debian's package records (scripts/setup installs them); "
      "-DPELLUMO_RELEASE_DOCUMENTS=OFF builds the programs without them")
  endif()
endforeach()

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
          --lua-filter=${PROJECT_SOURCE_DIR}/packaging/guide-filter.lua
          "--metadata=pagetitle:Pellumo ${PROJECT_VERSION} user guide"
          --variable=version:${PROJECT_VERSION}
          --resource-path=${PROJECT_SOURCE_DIR}/docs
          --output=${guide_page} ${PROJECT_SOURCE_DIR}/docs/user-guide.md
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/user-guide.md ${guide_pictures}
          ${PROJECT_SOURCE_DIR}/packaging/guide-template.html
          ${PROJECT_SOURCE_DIR}/packaging/guide-filter.lua
  COMMENT "Making the guide's page"
  VERBATIM)

# The read-me, the release notes and the licence as Windows shows them: .txt
# files (which open with a double-click) of plain text with CR LF line ends
# and the version filled in.
set(zip_texts)
foreach(text packaging/README.txt CHANGES.txt LICENSE)
  get_filename_component(name ${text} NAME_WE)
  set(output ${PELLUMO_PACKAGE_DIR}/files/${name}.txt)
  add_custom_command(OUTPUT ${output}
    COMMAND ${PELLUMO_PYTHON} ${PROJECT_SOURCE_DIR}/packaging/zip-readme
            ${PROJECT_SOURCE_DIR}/${text} ${output} ${PROJECT_VERSION}
    DEPENDS ${PROJECT_SOURCE_DIR}/${text} ${PROJECT_SOURCE_DIR}/packaging/zip-readme
    VERBATIM)
  list(APPEND zip_texts ${output})
endforeach()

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

add_custom_target(release_documents ALL DEPENDS ${guide_page} ${zip_texts} ${notices})
install(FILES ${guide_page} ${zip_texts} ${notices} DESTINATION . COMPONENT release)
