# The application logic's unit tests (tests/unit), built for Windows against the in-memory fakes,
# with the Win32 layer where a test wants the real system. Left out, each for one reason:
set(unit_dir ${PROJECT_SOURCE_DIR}/tests/unit)
set(unit_excluded
  # The POSIX layer's own tests (the Win32 layer has tests/win32 instead); page_state_test stays.
  platform/file_registry_test.cpp platform/http_client_test.cpp platform/posix_process_roles.cpp
  platform/posix_process_test.cpp platform/private_fallbacks_test.cpp
  platform/socket_owner_test.cpp platform/posix_files_test.cpp
  # Run the real POSIX process layer, signals and seccomp (fork, kill, prctl).
  backend/launch_test.cpp backend/shutdown_test.cpp qel/tool_process_test.cpp
  # Read the pages embedded by the host build's veltara-embed, which the cross build lacks.
  app/startup_test.cpp app/splash_picture_test.cpp assets/embedded_pages_test.cpp
  # Spells the tool's Linux file names (no .exe) and '/'-joined paths throughout.
  qel/qel_test.cpp
  # The launcher's description, read only by the Linux launcher: its table spells POSIX absolute
  # paths, which are not absolute on Windows.
  app/first_picture_test.cpp)
# Single tests left out under Wine, each for one reason:
set(unit_skipped
  # Its table spells the folders as Linux paths ('/'), where Windows joins them with '\'.
  UserFolders.EachFolderFallsBackAsItsCallersAlwaysDid
  # Sets files' times, which fails under Wine (Permission denied).
  StaleTemporaries.TheNextWriteInTheFolderRemovesOldTemporariesOfOurNamingOnly
  # Makes symbolic links, which mingw-w64's std::filesystem does not implement.
  ClearCache.NeverFollowsSymbolicLinksOutOfTheCache)
list(JOIN unit_skipped ":" unit_filter)

file(GLOB_RECURSE unit_sources CONFIGURE_DEPENDS RELATIVE ${unit_dir} ${unit_dir}/*.cpp)
list(REMOVE_ITEM unit_sources ${unit_excluded})
list(TRANSFORM unit_sources PREPEND ${unit_dir}/)
file(GLOB fake_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/fakes/*.cpp)

add_executable(veltara_unit_tests ${unit_sources} ${fake_sources})
target_include_directories(veltara_unit_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/fakes)
target_link_libraries(veltara_unit_tests PRIVATE veltara_core veltara_platform_shared
  veltara_platform_win32 GTest::gmock GTest::gtest_main)
# The Windows build carries its pages uncompressed; the asset tests build their tables alike.
target_compile_definitions(veltara_unit_tests PRIVATE VELTARA_PAGES_STORED)

add_test(NAME unit COMMAND ${run_under_wine} $<TARGET_FILE:veltara_unit_tests>
  --gtest_filter=-${unit_filter})
set_tests_properties(unit PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 600)
