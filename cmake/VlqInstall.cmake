# Desktop install: the program in <prefix>/lib/vlq-library/ (one of the folders the support
# information names), a link to it on the PATH, the desktop entry declaring the "vlq" link scheme
# and the icons.
install(TARGETS vlq-library RUNTIME DESTINATION lib/vlq-library)
install(CODE [[
  file(MAKE_DIRECTORY "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin")
  file(CREATE_LINK ../lib/vlq-library/vlq-library "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin/vlq-library" SYMBOLIC)
]])
install(FILES packaging/vlq-library.desktop DESTINATION share/applications)
install(FILES packaging/icons/32x32.png DESTINATION share/icons/hicolor/32x32/apps RENAME vlq-library.png)
install(FILES packaging/icons/128x128.png DESTINATION share/icons/hicolor/128x128/apps RENAME vlq-library.png)
