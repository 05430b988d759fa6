# The release package: one ZIP with what a user puts beside the softphone
# (the DLL and its settings file) and what helps them wire and check it (the
# pin panel, the bench host, the guide, the licence). scripts/package installs this
# component and packs it with packaging/pack-zip, which fixes the entries'
# order, times and modes so that the zip is reproducible.

install(TARGETS Pellumo RUNTIME DESTINATION . COMPONENT release)
foreach(program pellumo-bench pellumo-panel)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION . COMPONENT release)
  endif()
endforeach()
install(FILES
  ${PROJECT_SOURCE_DIR}/packaging/Pellumo.cfg
  ${PROJECT_SOURCE_DIR}/README.md
  ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION . COMPONENT release)
