# The release package: one ZIP with what a user puts beside the softphone
# (the DLL and its settings file) and what helps them wire and check it (the
# bench host, the guide, the licence). `cpack -G ZIP` in the build folder, or
# scripts/package.

install(TARGETS Pellumo RUNTIME DESTINATION . COMPONENT release)
if(TARGET pellumo-bench)
  install(TARGETS pellumo-bench RUNTIME DESTINATION . COMPONENT release)
endif()
install(FILES
  ${PROJECT_SOURCE_DIR}/packaging/Pellumo.cfg
  ${PROJECT_SOURCE_DIR}/README.md
  ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION . COMPONENT release)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME Pellumo)
set(CPACK_PACKAGE_VENDOR "the Pellumo developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Serial control-line plug-in for the softphone")
set(CPACK_PACKAGE_FILE_NAME Pellumo-${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}-win32)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# Only the files above, whatever else of the build has install rules.
set(CPACK_COMPONENTS_ALL release)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
include(CPack)
