# Places empty state files beside the executable; existing ones keep their content. They are the
# user's alone, as the program's own writes make them.
foreach(name list.l kedv.list)
  if(NOT EXISTS "${DIR}/${name}")
    file(WRITE "${DIR}/${name}" "")
  endif()
  file(CHMOD "${DIR}/${name}" PERMISSIONS OWNER_READ OWNER_WRITE)
endforeach()
