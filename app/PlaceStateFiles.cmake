# Places empty state files beside the executable; existing ones are never touched.
foreach(name list.l kedv.list)
  if(NOT EXISTS "${DIR}/${name}")
    file(WRITE "${DIR}/${name}" "")
  endif()
endforeach()
