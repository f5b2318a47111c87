# Fails when a layer includes what lies above it or what belongs behind the platform seams.
#   base/      includes nothing from the application or platform/
#   platform/  includes nothing from the application
#   the application (main/, windows/, echelle/, qel/: the logic library) includes no GTK, WebKit,
#              POSIX or Win32 header, nor anything under platform/gtk, platform/posix or
#              platform/win32
# Run as: cmake -DSRC=<src folder> -P check_layering.cmake
get_filename_component(SRC "${SRC}" ABSOLUTE)
if(NOT SRC)
  message(FATAL_ERROR "pass -DSRC=<src folder>")
endif()

set(failures "")

function(check_folder folder pattern why)
  file(GLOB_RECURSE files ${SRC}/${folder}/*.hpp ${SRC}/${folder}/*.cpp ${SRC}/${folder}/*.h)
  foreach(path ${files})
    file(STRINGS ${path} lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line ${lines})
      if(line MATCHES "${pattern}")
        file(RELATIVE_PATH rel ${SRC} ${path})
        list(APPEND failures "${rel}: ${line}  (${why})")
      endif()
    endforeach()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

set(application "main|windows|echelle|qel")
check_folder(base "[\"<](${application}|platform)/" "the base layer sits under everything")
check_folder(platform "[\"<](${application})/"
  "the platform layer does not depend on the application")
foreach(folder main windows echelle qel)
  check_folder(${folder}
    "<(unistd\\.h|fcntl\\.h|signal\\.h|pthread\\.h|dlfcn\\.h|poll\\.h|spawn\\.h|sys/|gtk/|gdk/|glib|gio/|webkit2/|libayatana|windows\\.h|winhttp\\.h|bcrypt\\.h)|[\"<]platform/(gtk|posix|win32|digest)/"
    "toolkit and system calls stay behind the platform seams")
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "Layering broken:\n  ${text}")
endif()
message(STATUS "Layering holds")
