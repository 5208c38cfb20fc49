# `make package`: a Debian package of what `make install` installs, named web_<version>_amd64.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME web)
set(CPACK_PACKAGE_VENDOR "WEB")
set(CPACK_PACKAGE_CONTACT "${WEB_MAINTAINER}")
# Debian's checker wants a summary that does not start with the package's name and lines of at
# most 80 characters.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Hungarian web browser with an HTML editor and a mail composer")
set(CPACK_PACKAGE_DESCRIPTION
  "A small web browser with a Hungarian user interface: an address history, a
favorites panel, an HTML editor with a live preview and a mail composer with
its own SMTP client, and a mail reader (web-levelek) for IMAP accounts that
shows HTML mail without scripts or remote content. The command mailsend sends
a mail the same way from a terminal.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so no library dependency names them: the window system's platform plugin,
# the engine that draws the SVG icon and the Hungarian dictionary of the text boxes' spelling.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6svg6, hunspell-hu")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
include(CPack)
