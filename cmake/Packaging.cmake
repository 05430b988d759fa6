# The release package: one ZIP with what a user puts beside the softphone
# (the DLL and its settings file) and what helps them wire and check it (the
# bench host, the guide, the licence). scripts/package installs this
# component and packs it with packaging/pack-zip, which fixes the entries'
# order, times and modes so that the zip is reproducible.

install(TARGETS Pellumo RUNTIME DESTINATION . COMPONENT release)
if(TARGET pellumo-bench)
  install(TARGETS pellumo-bench RUNTIME DESTINATION . COMPONENT release)
endif()
install(FILES
  ${PROJECT_SOURCE_DIR}/packaging/Pellumo.cfg
  ${PROJECT_SOURCE_DIR}/README.md
  ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION . COMPONENT release)
