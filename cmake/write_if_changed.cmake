# write_if_changed(<path> <text>): the generators' one way to write a file.
# Leaves an unchanged file alone, so nothing that includes it rebuilds.
function(write_if_changed path text)
  set(old "")
  if(EXISTS "${path}")
    file(READ "${path}" old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE "${path}" "${text}")
  endif()
endfunction()
