# Manual pages made at build time by help2man from the programs' own --help and --version, so
# they say what the programs say. The help needs no display.
find_program(HELP2MAN help2man REQUIRED)
set(WEB_MAN_DIR ${PROJECT_BINARY_DIR}/man)

# An optional third argument names the page when the command differs from the program's file.
function(web_add_man_page target description)
  set(name ${target})
  if(ARGC GREATER 2)
    set(name ${ARGV2})
  endif()
  set(page ${WEB_MAN_DIR}/${name}.1)
  set(include ${PROJECT_SOURCE_DIR}/data/${target}.h2m)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${WEB_MAN_DIR}
    COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=LANGUAGE
            LC_ALL=C.UTF-8 LANG=C.UTF-8
            ${HELP2MAN} --no-info --section=1 --name=${description} --include=${include}
            --output=${page} $<TARGET_FILE:${target}>
    COMMAND gzip -9nf ${page}
    DEPENDS ${target} ${include}
    VERBATIM)
  add_custom_target(${name}_man_page ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

web_add_man_page(web "web browser with an HTML editor and a mail composer")
web_add_man_page(mailsend "send one mail through an SMTP server")
web_add_man_page(mailrecv "read mail from an IMAP or POP3 mailbox")
web_add_man_page(level "read mail: the mail reader of WEB" web-levelek)
