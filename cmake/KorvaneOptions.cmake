# One INTERFACE target carries the standard, the warnings and the Qt strictness macros;
# every target of ours links it, so the rules are stated once.
add_library(korvane_options INTERFACE)
target_compile_features(korvane_options INTERFACE cxx_std_20)
target_compile_options(korvane_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Woverloaded-virtual
  -Wimplicit-fallthrough)
if(KORVANE_WERROR)
  target_compile_options(korvane_options INTERFACE -Werror)
endif()
target_compile_definitions(korvane_options INTERFACE
  QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_NO_URL_CAST_FROM_STRING QT_NO_CONTEXTLESS_CONNECT QT_USE_QSTRINGBUILDER)
if(KORVANE_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # Coverage for libFuzzer in every library the targets link; the targets add the driver.
  target_compile_options(korvane_options INTERFACE -fsanitize=fuzzer-no-link)
  set(KORVANE_SANITIZE ON)
endif()
if(KORVANE_SANITIZE)
  set(_san -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_compile_options(korvane_options INTERFACE ${_san})
  target_link_options(korvane_options INTERFACE ${_san})
endif()
