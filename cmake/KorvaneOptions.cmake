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
# Nothing Qt deprecated up to 6.4 (the Qt of Debian 12, the oldest we build on) may be used:
# those declarations are compiled out, so a use fails the build on every Qt. Qt 6.4 reads the
# older name of the ceiling, later Qts the newer one.
target_compile_definitions(korvane_options INTERFACE
  QT_DISABLE_DEPRECATED_BEFORE=0x060400 QT_DISABLE_DEPRECATED_UP_TO=0x060400)
# C-style casts hide which conversion was meant: each cast names its kind.
target_compile_options(korvane_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast>)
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
