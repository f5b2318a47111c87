# Fails when a file includes what lies above it, or what belongs behind the platform seams.
#   base/      includes nothing from the application or platform/
#   platform/  includes nothing from the application
#   main/      the application logic: no GTK, WebKit, POSIX or Win32 header, nothing under
#              platform/gtk, platform/posix, platform/win32 or platform/digest; and its folders
#              stand in the order below, each including only itself and the folders before it.
#   entry/     the top: it may include anything.
# Run as: cmake -DSRC=<src folder> -P check_layering.cmake
get_filename_component(SRC "${SRC}" ABSOLUTE)
if(NOT SRC)
  message(FATAL_ERROR "pass -DSRC=<src folder>")
endif()

# The application's folders, from the bottom up.
set(application_order
  common      # task pools, the UI call, per-user folders, the wall clock
  editions    # the edition manifest and the add-on modules
  settings    # the configuration and the window state file
  runtime     # the start-up trace, events to the pages, the backend slot
  assets      # the embedded pages and their server
  bridge      # the command dispatcher, its messages and the access to windows
  menu        # the menu bar's model and its picks
  panels      # window kinds, detached panel windows, window controls
  scaling     # monitors and interface scale
  qel         # the QEL modelling tool
  phreeqc     # the PHREEQC location
  backend     # finding, checking, starting and stopping the backend
  commands    # the core command table, the general commands, the local API
  app)        # the application: start-up, handlers, close behaviour, tray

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

check_folder(base "[\"<](main|platform|entry)/" "the base layer sits under everything")
check_folder(platform "[\"<](main|entry)/" "the platform layer does not depend on the application")
check_folder(main
  "<(unistd\\.h|fcntl\\.h|signal\\.h|pthread\\.h|dlfcn\\.h|poll\\.h|spawn\\.h|sys/|gtk/|gdk/|glib|gio/|webkit2/|libayatana|windows\\.h|winhttp\\.h|bcrypt\\.h)|[\"<]platform/(gtk|posix|win32|digest)/"
  "toolkit and system calls stay behind the platform seams")
check_folder(main "[\"<]entry/" "the application does not depend on the process entry")

# Every folder of main/ has its place in the order; a new one is added to the list above.
file(GLOB children LIST_DIRECTORIES true RELATIVE ${SRC}/main ${SRC}/main/*)
foreach(child ${children})
  if(IS_DIRECTORY ${SRC}/main/${child})
    list(FIND application_order ${child} rank)
    if(rank EQUAL -1)
      list(APPEND failures "main/${child}/: a folder without a place in the layering order")
    endif()
  elseif(child MATCHES "\\.(cpp|hpp|h)$")
    list(APPEND failures "main/${child}: a file outside the application's folders")
  endif()
endforeach()

# Each folder includes only itself and the folders below it.
list(LENGTH application_order count)
math(EXPR last "${count} - 1")
foreach(rank RANGE ${last})
  list(GET application_order ${rank} folder)
  math(EXPR above_start "${rank} + 1")
  if(above_start GREATER last)
    continue()
  endif()
  list(SUBLIST application_order ${above_start} -1 above)
  list(JOIN above "|" above_pattern)
  check_folder(main/${folder} "[\"<]main/(${above_pattern})/"
    "main/${folder} includes a folder above it in the application's order")
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "Layering broken:\n  ${text}")
endif()
message(STATUS "Layering holds")
