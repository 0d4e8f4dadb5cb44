# Every target of the project builds with the same strict warnings; a warning is an error.
# -Wrestrict is left out: GCC 12 reports it falsely on ordinary std::string code at -O3
# (GCC bug 105329), and -Wmissing-field-initializers would forbid C++20 designated initialisers
# that leave members at their defaults, which the engine's Tween relies on.
function(vesk_strict target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
    -Wno-sign-conversion -Wno-missing-field-initializers -Wno-restrict -Wnon-virtual-dtor
    -Wold-style-cast -Woverloaded-virtual -Werror)
endfunction()
