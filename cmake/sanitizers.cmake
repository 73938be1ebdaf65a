# Sanitizer builds. Each applies its flags to every target of the build (the
# program's parts, the program, the tests and the fuzz target), so that the
# process tests run a sanitized program. Sets VT_SANITIZER to the one in force
# (address, thread or empty) and, for thread, VT_ARCHER_LIBRARY.
set(VT_SANITIZER "")
if(VT_TSAN AND (VT_SANITIZE OR VT_FUZZ))
  message(FATAL_ERROR "VT_TSAN cannot be combined with VT_SANITIZE or VT_FUZZ; use a separate build directory")
endif()

if(VT_SANITIZE OR VT_FUZZ)
  set(VT_SANITIZER address)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
  # GCC documents false -Wmaybe-uninitialized warnings under its sanitizers
  # (seen in std::regex); the plain build keeps the warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
endif()

if(VT_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VT_FUZZ needs clang's libFuzzer: configure with -DCMAKE_CXX_COMPILER=clang++ (or use the fuzz preset)")
  endif()
  # Coverage feedback from every part the target calls into.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(VT_TSAN)
  # GCC's ThreadSanitizer cannot see libgomp's synchronisation and reports
  # races inside it; libomp with its Archer tool tells ThreadSanitizer about
  # every barrier and region boundary.
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT OpenMP_CXX_FLAGS MATCHES "libomp")
    message(FATAL_ERROR "VT_TSAN needs clang++ with libomp (-fopenmp=libomp): configure with -DCMAKE_CXX_COMPILER=clang++ (or use the tsan preset)")
  endif()
  get_filename_component(vt_libomp_dir "${OpenMP_omp_LIBRARY}" DIRECTORY)
  find_library(VT_ARCHER_LIBRARY NAMES archer HINTS "${vt_libomp_dir}" NO_DEFAULT_PATH)
  if(NOT VT_ARCHER_LIBRARY)
    message(FATAL_ERROR "VT_TSAN needs libarcher.so beside ${OpenMP_omp_LIBRARY} (Debian: libomp-14-dev)")
  endif()
  set(VT_SANITIZER thread)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=thread)
endif()
